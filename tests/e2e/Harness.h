#pragma once
// What the end-to-end tests and the end-to-end benchmark need to play a clerk
// session against the real programs: a scratch directory under the build
// directory, the application server as a child process on a port of its own
// choosing, host settings files, the driver run with a time limit, and
// read-only looks into the server's store and journal.
//
//     e2e::ScratchDir dir("full-run");
//     e2e::GenerateDemo(dir.Path());
//     e2e::ServerProcess server(dir.Path() / "store.db", {"--journal", (dir.Path() / "journal.jsonl").string()});
//     auto settings = e2e::WriteSettings(dir.Path(), server.Port());
//     e2e::ProcessResult r = e2e::RunDriver(settings, "open\ntype medCdFilial 0001\ntab\n", dir.Path());
//
// Every wait has a deadline; a child that outlives its test is killed.

#include <sys/types.h>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The programs under test, as built in this build directory.
struct Programs {
    static fs::path Server();
    static fs::path Driver();
    static fs::path ModuleDir();
    static fs::path BuildDir();
};

/// A fresh directory under the build directory, removed with everything in
/// it when the value goes (kept when APURFAT_KEEP_E2E=1, for a look after a
/// failure).
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

/// How a child process ended.
struct ProcessResult {
    int exitCode = -1;     ///< the exit status; -1 when killed by a signal or timed out
    bool timedOut = false; ///< killed because it outlived its deadline
    std::string out;       ///< all it wrote to standard output
    std::string err;       ///< all it wrote to standard error
};

/// A child process with its standard output and error in files of `dir`.
/// The destructor kills a child that is still running and reaps it.
class ChildProcess {
public:
    /// Starts `argv[0]` with the arguments; `stdinFile` empty means /dev/null.
    ChildProcess(const std::vector<std::string>& argv, const fs::path& dir, const std::string& tag,
                 const fs::path& stdinFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    /// Waits up to `limit` for the child to end; past it the child is
    /// killed and the result says timedOut.
    ProcessResult Wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    fs::path outFile_, errFile_;
    std::optional<ProcessResult> result_;
};

/// Runs a program to its end (or its deadline).
ProcessResult Run(const std::vector<std::string>& argv, const fs::path& dir, const std::string& tag,
                  std::chrono::milliseconds limit = 120s);

/// Writes the demo store (dir/store.db) and host database (dir/host.db).
void GenerateDemo(const fs::path& dir);

/// The application server on 127.0.0.1, port 0: the constructor waits (at
/// most 30 s) for its "listening on HOST:PORT" line and raises when it does
/// not come. The destructor stops it (SIGTERM, then SIGKILL after 10 s).
class ServerProcess {
public:
    /// `store` is its --store (a file, or a PostgreSQL URI); its standard
    /// error goes to `logDir` (default: the store file's directory).
    ServerProcess(const fs::path& store, const std::vector<std::string>& extraArgs = {}, const fs::path& logDir = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return port_; }
    /// "127.0.0.1:PORT", as the client names the server in its messages.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    /// Stops it with SIGTERM and returns its exit status (-1 when it had to
    /// be killed). Also fine when it has ended on its own.
    int Stop();
    /// Kills it at once (SIGKILL), as a crash of its machine would, and reaps it.
    void Kill();
    /// Waits up to `limit` for it to end on its own; its exit status, or
    /// std::nullopt when it is still running.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);
    /// What it wrote to standard error so far.
    std::string ErrorOutput() const;
    /// Stops it (SIGSTOP) and lets it go on (SIGCONT). While it is stopped
    /// the system still completes connections to it, and calls wait unread.
    void Pause();
    void Resume();
    /// Connections to it that have a call waiting unread (Linux: from
    /// /proc/net/tcp).
    int ConnectionsWithUnreadCalls() const;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
    fs::path errFile_;
    std::optional<int> status_;
};

/// Writes dir/host.settings for the demo session against `port`: processing
/// branch 0001, processing date 01/12/2026, the host database dir/host.db and
/// the build's module directory. `extra` lines (KEY=VALUE) are added last.
fs::path WriteSettings(const fs::path& dir, int port, const std::vector<std::string>& extra = {});

/// The driver playing `script` with `settings` against the real server.
ProcessResult RunDriver(const fs::path& settings, const std::string& script, const fs::path& dir,
                        const std::string& tag = "driver", std::chrono::milliseconds limit = 120s);

/// A driver started in the background, for sessions that run at once.
class DriverProcess {
public:
    DriverProcess(const fs::path& settings, const std::string& script, const fs::path& dir, const std::string& tag);
    ProcessResult Wait(std::chrono::milliseconds limit = 120s) { return child_.Wait(limit); }

private:
    static fs::path WriteScript(const fs::path& dir, const std::string& tag, const std::string& script);
    ChildProcess child_;
};

/// The lines of a transcript.
std::vector<std::string> Lines(const std::string& text);
/// How many lines equal `line` exactly.
int CountLines(const std::string& text, const std::string& line);
/// Whether some line equals `line` exactly.
bool HasLine(const std::string& text, const std::string& line);

/// The server's store as the tests look into it: queries, and the write lock
/// a test holds to keep the server's writers waiting at one point. Opened
/// read-write so that the write-ahead log of a server that died counts.
class StoreFile {
public:
    explicit StoreFile(const fs::path& store);
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    /// Rows of a query with its parameters bound as text, every value as
    /// text (NULL as "NULL").
    std::vector<std::vector<std::string>> Query(const std::string& sql,
                                                const std::vector<std::string>& params = {}) const;
    /// The first column of the first row ("" when there is no row).
    std::string Scalar(const std::string& sql, const std::vector<std::string>& params = {}) const;
    long long Integer(const std::string& sql, const std::vector<std::string>& params = {}) const;
    /// Runs statements without results ("BEGIN IMMEDIATE", "ROLLBACK").
    void Exec(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};

/// The row of a client in the client grid: the list is shown principal
/// clients first, then by code.
int GridRow(const StoreFile& store, const std::string& branch, const std::string& client);

/// One line of the server's call journal.
struct JournalEntry {
    std::string peer;
    std::string method;
    std::vector<std::string> args;       ///< text arguments as text, numbers as written
    std::string status;                  ///< "ok" or "error"
    std::string result;                  ///< the drawn number of ProPrx*
    std::string error;
    std::map<std::string, std::string> refs;  ///< by-reference values by index
};

/// Every complete line of the journal file, in order (a line the server is
/// still writing is left for the next read).
std::vector<JournalEntry> ReadJournal(const fs::path& journal);

}  // namespace e2e
