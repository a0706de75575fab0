#pragma once
// The values held by data-set fields: the wire's own types, under the
// toolkit's names, so that a packet the connection decodes loads into a
// table with no conversion.

#include "wire/Value.h"

namespace tk {

using wire::FieldKind;
using wire::FieldKindName;
using wire::IsNull;
using wire::TDateTime;
using wire::Value;

}  // namespace tk
