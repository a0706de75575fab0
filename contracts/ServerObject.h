#pragma once
// The application server object "KVB17400.rdmApurFatGM", as the screen calls
// it: the wire contract's interface (wire/ServerObject.h) under the
// contracts' names. A lost or refused connection raises tk::Exception naming
// the address.

#include "toolkit/DataPacket.h"
#include "toolkit/Value.h"
#include "wire/Methods.h"
#include "wire/ServerObject.h"

namespace contracts {

using wire::IrdmApurFatGM;
using wire::kServerObjectClassId;
using wire::kServerObjectName;
using wire::ServerResult;

}  // namespace contracts
