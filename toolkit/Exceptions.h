#pragma once
// The two ways an action ends early.

#include <stdexcept>
#include <string>

namespace tk {

/// Ends the current user action without a word: a failed check has already
/// shown its message. The user-input doors catch it quietly.
class EAbort {
public:
    EAbort() = default;
};

/// Any other failure: the door that started the action shows its message in
/// an error box once the action has unwound.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A text that cannot be read as the value asked for (a number, a date).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

/// Throws the silent abort.
[[noreturn]] inline void Abort() { throw EAbort{}; }

}  // namespace tk
