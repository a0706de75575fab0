#include "server/Health.h"
