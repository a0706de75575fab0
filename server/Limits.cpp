/*
 * Makes connections share one memory bound and one repeating log message. Acquire waits until
 * used_ leaves room, Release and Stop wake the waiters, and a granted reservation must be given
 * back with the same byte count. LogLimiter counts lines per time window.
 */
#include "server/Limits.h"

#include <algorithm>
#include <iostream>

namespace server {

// ---- the decode budget --------------------------------------------------------

bool DecodeBudget::Acquire(std::size_t bytes, std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& gone)
{
    std::unique_lock lock(mutex_);
    // Woken by every release; the wait also ends in short steps so that a
    // caller whose connection was closed stops waiting.
    constexpr auto kStep = std::chrono::milliseconds(100);
    while (!stopped_ && used_ + bytes > limit_) {
        // The mutex is held while gone() runs, so it must not call back into this budget. With 250
        // ms left, the waits are about 100, 100 and 50 ms.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || gone()) return false;
        freed_.wait_until(lock, deadline - now > kStep ? now + kStep : deadline);
    }
    if (stopped_) return false;
    used_ += bytes;
    return true;
}

void DecodeBudget::Release(std::size_t bytes)
{
    if (bytes == 0) return;
    {
        std::lock_guard lock(mutex_);
        // used_ is unsigned; the clamp stops it wrapping below zero.
        used_ -= std::min(bytes, used_);
    }
    freed_.notify_all();
}

std::size_t DecodeBudget::InUse() const
{
    std::lock_guard lock(mutex_);
    return used_;
}

void DecodeBudget::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    freed_.notify_all();
}

// ---- the rate-limited log -----------------------------------------------------

void LogLimiter::Write(const std::string& line)
{
    constexpr int kPerWindow = 5;
    constexpr auto kWindow = std::chrono::seconds(10);
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // A window is closed by the next call after it, not by a timer: of 12 lines in ten seconds 5
    // are written, and the other 7 are mentioned when a later line arrives.
    if (now - window_ >= kWindow) {
        if (dropped_ > 0)
            std::cerr << "apurfat-server: mais " << dropped_ << " conexões recusadas nos últimos "
                      << std::chrono::duration_cast<std::chrono::seconds>(now - window_).count()
                      << " s não foram registradas\n";
        window_ = now;
        written_ = 0;
        dropped_ = 0;
    }
    if (written_ < kPerWindow) {
        ++written_;
        std::cerr << "apurfat-server: " << line << "\n";
    } else {
        ++dropped_;
    }
}

}  // namespace server
