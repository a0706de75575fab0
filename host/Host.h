#pragma once
// Everything a screen uses of the host framework, in one include.

#include "host/ADOIBQuery.h"
#include "host/Application.h"
#include "host/BtnPesquisa.h"
#include "host/ButtonFlat.h"
#include "host/Consiste.h"
#include "host/Crv_msg.h"
#include "host/Frmpadrgrid.h"
#include "host/NetConnection.h"
#include "host/Presenters.h"
#include "host/Settings.h"
#include "host/Showavi.h"
