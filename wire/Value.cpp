/*
 * Turns a field kind into a string literal, which callers must not free.
 */
#include "wire/Value.h"

namespace wire {

const char* FieldKindName(FieldKind kind)
{
    switch (kind) {
    case FieldKind::String: return "string";
    case FieldKind::FixedString: return "fixed string";
    case FieldKind::DateTime: return "date-time";
    case FieldKind::Float: return "float";
    case FieldKind::Integer: return "integer";
    case FieldKind::Boolean: return "boolean";
    }
    // Reached only for values cast from outside the enumerators.
    return "unknown";
}

}  // namespace wire
