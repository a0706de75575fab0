#pragma once
// The values the wire carries: what a data-set field holds and what a data
// packet's cells are. The toolkit's data sets and the server use these same
// types (the toolkit re-exports them under its own names).

#include <cstdint>
#include <string>
#include <variant>

namespace wire {

/// A date-time value: days since 30/12/1899, the fraction is the time of day.
/// 0 means "no value" wherever the screen passes a date to the server.
using TDateTime = double;

/// The kinds of field the screen's tables declare.
enum class FieldKind {
    String,       ///< variable-length text, up to its size in characters
    FixedString,  ///< fixed-length text (declared "fixed"); stored as given
    DateTime,     ///< TDateTime
    Float,        ///< double
    Integer,      ///< 64-bit integer
    Boolean,
};

const char* FieldKindName(FieldKind kind);

/// A field value; std::monostate is "no value" (null).
using Value = std::variant<std::monostate, std::string, double, std::int64_t, bool>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

}  // namespace wire
