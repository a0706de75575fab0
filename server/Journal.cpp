/*
 * Turns each answered call into one line of JSON and appends it to a size-rotated file, holding
 * lines in memory while the file cannot be written. Write builds the line, takes mutex_ and hands
 * it to Append; if that fails, Keep queues it. Once failed_ is set, Write and Ready go through
 * Resume, which reopens the file and empties the queue before anything new is written. mutex_ is
 * not recursive, so the private methods that run under it must not call the public ones that take
 * it.
 */
#include "server/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include "server/Store.h"

namespace server {

namespace {


// Seventeen significant digits let a double be read back unchanged, so 0.1 is written as
// 0.10000000000000001. JSON has no infinity or NaN, hence null.
std::string JsonNumber(double v)
{
    if (!std::isfinite(v)) return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The cut comes before the escaping, so it cannot split an escape sequence. The ellipsis goes in
// at size() - 1, just inside the closing quote.
std::string JsonText(std::string_view text)
{
    bool cut = false;
    const auto kept = CutText(text, Journal::kMaxText, cut);
    std::string out = JsonString(kept);
    if (cut) out.insert(out.size() - 1, "\u2026");
    return out;
}

// The case numbers follow the order of the alternatives in protocol::Arg, so a change there must
// be made here too. A table is recorded by its row count alone.
std::string JsonArg(const protocol::Arg& a)
{
    switch (a.index()) {
    case 0: return "null";
    case 1: return JsonText(std::get<std::string>(a));
    case 2: return JsonNumber(std::get<double>(a));
    case 3: return std::to_string(std::get<std::int64_t>(a));
    case 4: return std::get<bool>(a) ? "true" : "false";
    case 5: return "{\"rows\":" + std::to_string(std::get<wire::Delta>(a).rows.size()) + "}";
    }
    return "null";
}

}  // namespace

std::string UtcTimestamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

std::string JsonString(std::string_view s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (const auto len = Utf8Length(s, i)) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

// The caller must pass i < s.size(), as s[i] is read unchecked. The first byte sets the length
// and, for E0, ED, F0 and F4, a tighter range for the second; C0, C1 and stray continuation bytes
// give 0.
std::size_t Utf8Length(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;       // no overlong forms
        else if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        else if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // Refuses a character cut off by the end of the text, which also keeps the reads below in
    // bounds.
    if (i + len > s.size()) return 0;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

bool ValidUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto len = Utf8Length(s, i);
        if (!len) return false;
        i += len;
    }
    return true;
}

// The result is a view into `text`, and adding the ellipsis is left to the caller, told by `cut`.
// With max 128 and a three-byte character starting at 127, text[128] is a continuation byte, so
// end steps back to 127 and the character is dropped whole.
std::string_view CutText(std::string_view text, std::size_t max, bool& cut)
{
    cut = text.size() > max;
    if (!cut) return text;
    std::size_t end = max;
    // Back to the start of a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

Journal::Journal(const std::string& path, std::uint64_t maxBytes) : path_(path), maxBytes_(maxBytes)
{
    std::string error;
    if (!Open(error)) throw std::runtime_error("não foi possível abrir o diário " + path + ": " + error);
}

Journal::~Journal()
{
    if (fd_ >= 0) ::close(fd_);
}

// Drops the old descriptor first, so a failure leaves fd_ at -1, which Append takes as a sign to
// open again.
bool Journal::Open(std::string& error)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    try {
        CheckPlainFile(path_, "o diário");
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Non-blocking, so a special file put there meanwhile cannot hold the
    // server; only a regular file is kept.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "não é um arquivo comum";
        return false;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool Journal::Append(const std::string& line)
{
    std::string error;
    if (fd_ < 0 && !Open(error)) {
        if (!failed_)
            std::cerr << "apurfat-server: o diário " << path_ << " não pôde ser gravado: " << error
                      << "; chamadas que alteram dados são recusadas até que ele volte a ser gravado\n";
        failed_ = true;
        return false;
    }
    // With maxBytes_ 1000 and size_ 900, a line of 100 bytes still fits and one of 101 rotates.
    // The size_ > 0 test lets a line longer than the bound go into an empty file instead of
    // rotating that file away.
    if (maxBytes_ > 0 && size_ > 0 && size_ + line.size() > maxBytes_) {
        ::close(fd_);
        fd_ = -1;
        if (::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) {
            error = std::string("rotação: ") + std::strerror(errno);
        } else {
            Open(error);
        }
        if (fd_ < 0) {
            if (!failed_)
                std::cerr << "apurfat-server: o diário " << path_ << " não pôde ser gravado: " << error
                          << "; chamadas que alteram dados são recusadas até que ele volte a ser gravado\n";
            failed_ = true;
            return false;
        }
    }
    const int injected = injected_.load();
    if (injected != 0) errno = injected;
    const ssize_t n = injected != 0 ? -1 : ::write(fd_, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) {
        size_ += line.size();
        return true;
    }
    // A short write sets no errno, so it is reported as a full disk. Once the partial line is cut
    // off, O_APPEND puts the next one at the shortened end.
    const int err = n < 0 ? errno : ENOSPC;
    // A line is whole or absent: a partial one is taken back.
    if (n > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!failed_)
        std::cerr << "apurfat-server: o diário " << path_ << " não pôde ser gravado: " << std::strerror(err)
                  << "; chamadas que alteram dados são recusadas até que ele volte a ser gravado\n";
    failed_ = true;
    return false;
}

void Journal::Keep(std::string line, bool mustKeep)
{
    // Lines with mustKeep also fill the bound: at 4096 waiting lines an ordinary one is just
    // counted in lost_, while a mustKeep one becomes the 4097th.
    if (!mustKeep && (pending_.size() >= kMaxPendingLines || pendingBytes_ + line.size() > kMaxPendingBytes)) {
        ++lost_;
        return;
    }
    pendingBytes_ += line.size();
    pending_.push_back(std::move(line));
}

// The lines kept meanwhile go first, oldest first; then a line saying how
// many could not be kept. Stops at the first that fails, keeping the rest.
bool Journal::Resume()
{
    std::string error;
    if (!Open(error)) return false;
    // Cleared before the writes so that Append reports a new failure and sets it again.
    failed_ = false;
    const std::size_t written = pending_.size();
    while (!pending_.empty()) {
        if (!Append(pending_.front())) return false;
        // The front line leaves the queue after its write has succeeded, so a failure part way
        // keeps it.
        pendingBytes_ -= pending_.front().size();
        pending_.pop_front();
    }
    const std::string line = "{\"time\":" + JsonString(UtcTimestamp()) + ",\"event\":\"resumed\",\"kept\":" +
                             std::to_string(written) + ",\"unwritten\":" + std::to_string(lost_) + "}\n";
    if (!Append(line)) return false;
    std::cerr << "apurfat-server: o diário " << path_ << " voltou a ser gravado (" << written
              << " linhas guardadas gravadas, " << lost_ << " perdidas)\n";
    // Reset once the line stating the count is in the file; had that write failed, the next
    // attempt would still report it.
    lost_ = 0;
    return true;
}

bool Journal::Reopen()
{
    std::lock_guard lock(mutex_);
    std::string error;
    if (Open(error)) {
        if (failed_) Resume();
        return true;
    }
    if (!failed_) std::cerr << "apurfat-server: o diário " << path_ << " não pôde ser reaberto: " << error << "\n";
    failed_ = true;
    return false;
}

bool Journal::Ready()
{
    std::lock_guard lock(mutex_);
    return !failed_ || Resume();
}

std::size_t Journal::Pending()
{
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void Journal::InjectWriteError(int error) { injected_.store(error); }

bool Journal::Write(const std::string& peer, const std::string& object, const std::string& method,
                    const std::vector<protocol::Arg>& args, const protocol::Reply& reply, bool mustKeep)
{
    // Built before the lock is taken, so formatting holds up no other thread; lines from different
    // threads may be slightly out of time order.
    std::string line = "{\"time\":" + JsonString(UtcTimestamp()) + ",\"peer\":" + JsonText(peer) +
                       ",\"object\":" + JsonText(object) + ",\"method\":" + JsonText(method) + ",\"args\":[";
    for (std::size_t i = 0; i < args.size() && i < kMaxArgs; ++i) {
        if (i) line += ',';
        line += JsonArg(args[i]);
    }
    line += "]";
    if (args.size() > kMaxArgs) line += ",\"nargs\":" + std::to_string(args.size());
    line += ",\"status\":";
    if (reply.ok) {
        line += "\"ok\"";
        if (const auto* text = std::get_if<std::string>(&reply.result)) line += ",\"result\":" + JsonText(*text);
        if (const auto* packet = std::get_if<wire::DataPacket>(&reply.result))
            line += ",\"rows\":" + std::to_string(packet->rows.size());
        if (const auto* encoded = std::get_if<protocol::EncodedPacket>(&reply.result))
            line += ",\"rows\":" + std::to_string(encoded->rows);
    } else {
        bool cut = false;
        const auto kept = CutText(reply.error, 4 * kMaxText, cut);
        line += "\"error\",\"error\":" + JsonString(kept);
        if (cut) line.insert(line.size() - 1, "\u2026");
    }
    if (!reply.refs.empty()) {
        line += ",\"refs\":{";
        for (std::size_t i = 0; i < reply.refs.size() && i < kMaxArgs; ++i) {
            if (i) line += ',';
            line += "\"" + std::to_string(reply.refs[i].first) + "\":" + JsonText(reply.refs[i].second);
        }
        line += "}";
    }
    line += "}\n";
    std::lock_guard lock(mutex_);
    // When Resume fails, Append is skipped and the line joins the end of the queue, so it cannot
    // overtake older ones. Append takes a reference, which leaves `line` whole for the move into
    // Keep.
    if ((failed_ && !Resume()) || !Append(line)) {
        Keep(std::move(line), mustKeep);
        return false;
    }
    return true;
}

}  // namespace server
