#pragma once
// Data packets (what a "Get" server method returns) and deltas (the pending
// changes of a table, what UpdNotaFiscal sends): the wire's own types, under
// the toolkit's names.

#include "toolkit/Value.h"
#include "wire/Packet.h"

namespace tk {

using wire::DataPacket;
using wire::Delta;
using wire::DeltaKind;
using wire::DeltaRow;
using wire::PacketColumn;

}  // namespace tk
