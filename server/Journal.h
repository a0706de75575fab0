#pragma once
// The audit journal: one JSON line per call, appended to a file that rotates
// by size. A line is written whole or not at all; when one cannot be
// written the journal says so on standard error, keeps the line (bounded;
// the line of a change that was made always) and reports itself not ready
// until the lines it keeps are written, oldest first.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/Protocol.h"

namespace server {

class Journal {
public:
    /// Opens the file for appending, creating it readable by its owner only.
    /// `maxBytes` > 0: before a line would take the file past it, the file
    /// becomes PATH.1 (replacing an older one) and a new file is started.
    /// Throws std::runtime_error.
    explicit Journal(const std::string& path, std::uint64_t maxBytes = 0);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    /// Appends the line for one answered call. Texts are cut to a bounded
    /// size, so a line stays small whatever the call carried. False when the
    /// line could not be written (then reported on standard error): it is
    /// kept and written before any later one. `mustKeep` (a change that was
    /// made) keeps it whatever the bound; other lines past the bound are
    /// counted as unwritten.
    bool Write(const std::string& peer, const std::string& object, const std::string& method,
               const std::vector<protocol::Arg>& args, const protocol::Reply& reply, bool mustKeep = false);

    /// True when every line so far is in the file; after a failure, tries to
    /// open the file again, writes the lines kept meanwhile and a line saying
    /// how many were not kept.
    bool Ready();

    /// Lines waiting to be written.
    std::size_t Pending();

    /// Test seam: while nonzero, each write fails with this errno as a full
    /// disk would (ENOSPC). Only tests set it.
    void InjectWriteError(int error);

    /// Lines (and their bytes) kept while the file cannot take them, beyond
    /// those of changes made.
    static constexpr std::size_t kMaxPendingLines = 4096;
    static constexpr std::size_t kMaxPendingBytes = 4u << 20;

    /// Closes the file and opens PATH again, a new file when it was moved
    /// away (logrotate's SIGHUP). False, said on standard error, when it
    /// cannot be opened; the journal then counts lines as lost until it can.
    bool Reopen();

    /// Longest text kept in a line, in bytes; longer ones end with "…".
    static constexpr std::size_t kMaxText = 128;
    /// Arguments kept in a line; "nargs" gives the real count.
    static constexpr std::size_t kMaxArgs = 16;

private:
    bool Append(const std::string& line);  // with mutex_ held
    bool Open(std::string& error);         // with mutex_ held
    bool Resume();                         // with mutex_ held
    void Keep(std::string line, bool mustKeep);  // with mutex_ held

    std::mutex mutex_;
    std::string path_;
    std::uint64_t maxBytes_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool failed_ = false;
    std::uint64_t lost_ = 0;
    std::deque<std::string> pending_;
    std::size_t pendingBytes_ = 0;
    std::atomic<int> injected_{0};
};

/// The current time as UTC ISO 8601 with milliseconds ("2026-12-01T14:03:22.517Z").
std::string UtcTimestamp();

/// A JSON string literal of `text` (invalid UTF-8 becomes U+FFFD).
std::string JsonString(std::string_view text);

/// Length of the well-formed UTF-8 character at s[i] (no overlong forms,
/// surrogates or values past U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i);
bool ValidUtf8(std::string_view s);

/// `text` cut to at most `max` bytes at a character boundary, "…" appended
/// when cut.
std::string_view CutText(std::string_view text, std::size_t max, bool& cut);

}  // namespace server
