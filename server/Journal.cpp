#include "server/Journal.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace server {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return len;
}

std::string JsonNumber(double v)
{
    if (!std::isfinite(v)) return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string JsonArg(const protocol::Arg& a)
{
    switch (a.index()) {
    case 0: return "null";
    case 1: return JsonString(std::get<std::string>(a));
    case 2: return JsonNumber(std::get<double>(a));
    case 3: return std::to_string(std::get<std::int64_t>(a));
    case 4: return std::get<bool>(a) ? "true" : "false";
    case 5: return "{\"rows\":" + std::to_string(std::get<tk::Delta>(a).rows.size()) + "}";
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

Journal::Journal(const std::string& path) : file_(std::fopen(path.c_str(), "a"))
{
    if (!file_) throw std::runtime_error("não foi possível abrir o diário " + path);
}

Journal::~Journal()
{
    if (file_) std::fclose(file_);
}

void Journal::Write(const std::string& peer, const std::string& object, const std::string& method,
                    const std::vector<protocol::Arg>& args, const protocol::Reply& reply)
{
    std::string line = "{\"time\":" + JsonString(UtcTimestamp()) + ",\"peer\":" + JsonString(peer) +
                       ",\"object\":" + JsonString(object) + ",\"method\":" + JsonString(method) + ",\"args\":[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) line += ',';
        line += JsonArg(args[i]);
    }
    line += "],\"status\":";
    if (reply.ok) {
        line += "\"ok\"";
        if (const auto* text = std::get_if<std::string>(&reply.result)) line += ",\"result\":" + JsonString(*text);
        if (const auto* packet = std::get_if<tk::DataPacket>(&reply.result))
            line += ",\"rows\":" + std::to_string(packet->rows.size());
        if (const auto* encoded = std::get_if<protocol::EncodedPacket>(&reply.result))
            line += ",\"rows\":" + std::to_string(encoded->rows);
    } else {
        line += "\"error\",\"error\":" + JsonString(reply.error);
    }
    if (!reply.refs.empty()) {
        line += ",\"refs\":{";
        for (std::size_t i = 0; i < reply.refs.size(); ++i) {
            if (i) line += ',';
            line += "\"" + std::to_string(reply.refs[i].first) + "\":" + JsonString(reply.refs[i].second);
        }
        line += "}";
    }
    line += "}\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

}  // namespace server
