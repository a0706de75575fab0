#pragma once
// The audit journal: one JSON line per call, appended to a file.

#include <cstdio>
#include <mutex>
#include <string>

#include "protocol/Protocol.h"

namespace server {

class Journal {
public:
    /// Opens the file for appending (creating it). Throws std::runtime_error.
    explicit Journal(const std::string& path);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    /// Appends the line for one answered call and flushes it.
    void Write(const std::string& peer, const std::string& object, const std::string& method,
               const std::vector<protocol::Arg>& args, const protocol::Reply& reply);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

/// The current time as UTC ISO 8601 with milliseconds ("2026-12-01T14:03:22.517Z").
std::string UtcTimestamp();

/// A JSON string literal of `text` (invalid UTF-8 becomes U+FFFD).
std::string JsonString(std::string_view text);

}  // namespace server
