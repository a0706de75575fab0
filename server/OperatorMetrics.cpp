// The metrics an operator alerts on beside the calls': store failures and
// transactions run again by kind, clients refused at --max-connections, the
// process's own figures (process_*) and the build.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "server/Metrics.h"
#include "server/Postgres.h"
#include "server/Store.h"

namespace server {

namespace {

// Sizes both counter arrays and kKindNames; a new kind needs a larger value here, a case in Index
// and a name at the same position.
constexpr std::size_t kKinds = 6;
std::array<std::atomic<std::uint64_t>, kKinds> gFailures{};
std::array<std::atomic<std::uint64_t>, kKinds> gRetries{};
std::atomic<std::uint64_t> gRefusedFull{0};

// Maps a kind to its place in the arrays without relying on the enum's own values. A value outside
// the listed ones is counted as a failure, which keeps the index in range.
std::size_t Index(sql::Error::Kind kind)
{
    switch (kind) {
    case sql::Error::Kind::Failure: return 0;
    case sql::Error::Kind::Conflict: return 1;
    case sql::Error::Kind::Unavailable: return 2;
    case sql::Error::Kind::InDoubt: return 3;
    case sql::Error::Kind::NoAnswer: return 4;
    case sql::Error::Kind::Busy: return 5;
    }
    return 0;
}

constexpr const char* kKindNames[kKinds] = {"failure", "conflict", "unavailable", "in_doubt", "no_answer", "busy"};

std::string Number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Must be called before the metric's samples are added, as the text format wants HELP and TYPE
// ahead of them.
void Header(std::string& out, const char* name, const char* type, const char* help)
{
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The process's figures from /proc (Linux).
void ProcessFigures(std::string& out)
{
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or ')', so the split starts
    // after the last one. Where /proc cannot be read the string is empty, and the process figures
    // are left out.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return;
    // Skips the parenthesis and the space, so f[n] is field n + 3 of the line: f[19] is field 22,
    // the start time, and f[21] is field 24, the resident pages.
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string v; fields >> v;) f.push_back(v);
    // Fields from the third (state): utime is the 14th of the line, so f[11].
    if (f.size() < 22) return;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
    // User and system time are in clock ticks: 250 and 50 at 100 ticks a second make 3 seconds.
    const double cpu = (std::stod(f[11]) + std::stod(f[12])) / ticks;
    const double startTicks = std::stod(f[19]);
    const double vsize = std::stod(f[20]), rss = std::stod(f[21]) * pageSize;
    // The start time is counted from boot, so btime is needed to turn it into epoch seconds: a
    // boot at 1000 and 500 ticks at 100 a second give 1005.
    double bootTime = 0;
    std::ifstream procStat("/proc/stat");
    for (std::string line; std::getline(procStat, line);)
        if (line.rfind("btime ", 0) == 0) bootTime = std::stod(line.substr(6));
    int fds = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++fds;
        ::closedir(d);
        --fds;  // the directory's own descriptor
    }
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    Header(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
    out += "process_cpu_seconds_total " + Number(cpu) + "\n";
    Header(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out += "process_resident_memory_bytes " + Number(rss) + "\n";
    Header(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    out += "process_virtual_memory_bytes " + Number(vsize) + "\n";
    Header(out, "process_open_fds", "gauge", "Number of open file descriptors.");
    out += "process_open_fds " + std::to_string(fds) + "\n";
    Header(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
    // No limit is written as -1, since RLIM_INFINITY as a number would look like a real, huge
    // limit.
    out += "process_max_fds " + Number(lim.rlim_cur == RLIM_INFINITY ? -1.0 : static_cast<double>(lim.rlim_cur)) + "\n";
    Header(out, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    out += "process_start_time_seconds " + Number(bootTime + startTicks / ticks) + "\n";
}

}  // namespace

// These three add to atomics, so threads may call them without a lock.
void CountStoreFailure(sql::Error::Kind kind) { ++gFailures[Index(kind)]; }
void CountRetryOf(sql::Error::Kind kind) { ++gRetries[Index(kind)]; }
void CountRefusedFull() { ++gRefusedFull; }

std::string OperatorExposition()
{
    std::string out;
    Header(out, "apurfat_store_failures_total", "counter", "Calls that failed on a store error, by kind.");
    // Kinds with a zero count are written too, so a series exists before its first failure and the
    // step from 0 to 1 can be seen.
    for (std::size_t k = 0; k < kKinds; ++k)
        out += std::string("apurfat_store_failures_total{kind=\"") + kKindNames[k] + "\"} " +
               std::to_string(gFailures[k].load()) + "\n";
    Header(out, "apurfat_store_retries_by_kind_total", "counter",
           "Transactions run again, by the kind of failure that made them run again.");
    for (std::size_t k = 0; k < kKinds; ++k)
        out += std::string("apurfat_store_retries_by_kind_total{kind=\"") + kKindNames[k] + "\"} " +
               std::to_string(gRetries[k].load()) + "\n";
    Header(out, "apurfat_refused_connections_total", "counter",
           "Clients refused because every connection of --max-connections was busy.");
    out += "apurfat_refused_connections_total " + std::to_string(gRefusedFull.load()) + "\n";
    Header(out, "apurfat_build_info", "gauge", "The build of this server (always 1).");
    // The value carries nothing; the facts are in the labels.
    out += std::string("apurfat_build_info{schema_version=\"") + std::to_string(kSchemaVersion) +
           "\",postgres=\"" + (sql::PostgresAvailable() ? "yes" : "no") + "\",compiler=\"" + __VERSION__ + "\"} 1\n";
    // Comes last and may add nothing, in which case the metrics above still stand.
    ProcessFigures(out);
    return out;
}

}  // namespace server
