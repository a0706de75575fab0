#pragma once
// What bounds the server's connections together rather than one by one:
// the memory of the calls being decoded, and a log line peers can repeat.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace server {

/// The bytes that the calls being received and decoded may take together
/// (--max-decode-bytes). A large call reserves them from its frame's
/// length on, waits while others hold the rest, and is refused when they
/// do not come in time or it alone would pass the bound.
class DecodeBudget {
public:
    /// A call whose frame and decoding take at most this is not counted:
    /// the connection cap bounds those (256 × 64 KiB).
    static constexpr std::size_t kUncounted = 64 * 1024;

    void SetLimit(std::size_t limit) { limit_ = limit; }
    std::size_t Limit() const { return limit_; }
    /// Reserves `bytes`, waiting until `deadline`; false when they did not
    /// fit by then, on Stop, or once `gone` says the caller's connection closed.
    bool Acquire(std::size_t bytes, std::chrono::steady_clock::time_point deadline, const std::function<bool()>& gone);
    void Release(std::size_t bytes);
    std::size_t InUse() const;
    /// Wakes and fails every wait.
    void Stop();

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t limit_ = 0;
    std::size_t used_ = 0;
    bool stopped_ = false;
};

/// A log line that peers can make repeat without bound (a refused
/// handshake): at most a few every ten seconds, then how many were left out.
class LogLimiter {
public:
    void Write(const std::string& line);

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point window_{};
    int written_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace server
