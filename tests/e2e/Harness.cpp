/*
 * Runs the programs of an end-to-end session as child processes and reads back what they leave
 * behind. A test usually generates demo data in a scratch directory, starts the server there,
 * writes settings holding the port the server reported, and plays scripts through driver
 * processes. Child output goes to files that are read after the child is reaped, while the
 * server's stdout is a pipe, because its port must be learned while it runs. A process is reaped
 * once and its outcome remembered, so later calls neither wait on nor signal an old pid. The
 * database file and the journal are read directly, independently of the driver. Failures of the
 * harness itself surface as exceptions.
 */
#include "Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <variant>

// POSIX leaves this declaration to the program; Spawn passes it on so that children inherit the
// test's environment.
extern char** environ;

namespace e2e {

namespace {

// A file that is missing or cannot be opened reads as an empty string, so a journal not yet
// created simply has no entries.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the exception without throwing it, so that call sites keep a visible `throw`.
std::runtime_error Failure(const std::string& what) { return std::runtime_error("e2e harness: " + what); }

// Starts a program with its standard streams on the given descriptors.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err)
{
    // The duplicates on 0, 1 and 2 lose the close-on-exec flag, while the descriptors they were
    // made from keep it. The child therefore starts with its three streams and none of the
    // harness's other close-on-exec files or pipe ends.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    // Each child leads a process group of its own, so that a kill reaches
    // whatever it started too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is what lets KillAndReap
    // address the group as `-pid`.
    posix_spawnattr_setpgroup(&attr, 0);

    // The pointers borrow the strings in `argv`, which outlive the spawn call; the array must end
    // with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so `argv[0]` has to be a path. It returns the error number
    // instead of setting errno, hence strerror(rc) below.
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw Failure("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int OpenFile(const fs::path& path, int flags)
{
    // O_CLOEXEC keeps children started at the same time from inheriting one another's files. The
    // mode matters only when `flags` contains O_CREAT.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Failure("cannot open " + path.string() + ": " + std::strerror(errno));
    return fd;
}

// A child ended by a signal has no exit code and is reported as -1.
int DecodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reaps `pid` within `limit`; std::nullopt when it is still running.
std::optional<int> ReapWithin(pid_t pid, std::chrono::milliseconds limit)
{
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. Since this check precedes the deadline check,
        // even a zero limit picks up a child that has already ended.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return DecodeStatus(status);
        // An error other than an interruption means there is nothing to wait for, for instance a
        // pid already reaped; looping on would only use up the limit.
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
}

// Kills the child's process group and reaps the child.
void KillAndReap(pid_t pid)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    // Blocking is acceptable here because SIGKILL cannot be caught or ignored; only an interrupted
    // wait is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// --- a small reader of the journal's JSON lines -----------------------------

struct Json;
using JsonObject = std::map<std::string, Json>;
using JsonArray = std::vector<Json>;
// A parsed JSON value. The variant starts as null, and a number leaves it so and fills `number`
// instead, so long digit strings pass through without rounding.
struct Json {
    std::variant<std::nullptr_t, bool, std::string, JsonArray, JsonObject> value;
    std::string number;  ///< a number as written
    const std::string* Text() const { return std::get_if<std::string>(&value); }
};

// Recursive descent over one journal line: Value dispatches on the next non-blank character and
// calls itself for nested values, with `pos_` as the shared cursor. The reader only views the
// text, so the line must outlive it.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}
    Json Read()
    {
        Json v = Value();
        Blanks();
        // One line holds exactly one value; anything but blanks after it is an error.
        if (pos_ != text_.size())
            Fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& what)
    {
        throw Failure("journal line is no JSON value (" + what + " at " + std::to_string(pos_) + ")");
    }
    void Blanks()
    {
        while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]))
            ++pos_;
    }
    // Skips blanks and returns the next character without consuming it. Callers advance `pos_`
    // themselves.
    char Peek()
    {
        Blanks();
        if (pos_ >= text_.size())
            Fail("end of line");
        return text_[pos_];
    }
    void Expect(char c)
    {
        if (Peek() != c)
            Fail(std::string("expected ") + c);
        ++pos_;
    }
    std::string String()
    {
        Expect('"');
        std::string out;
        // Characters are read directly rather than through Peek, since blanks inside a string
        // belong to it.
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                Fail("escape at the end");
            c = text_[pos_++];
            switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (pos_ + 4 > text_.size())
                    Fail("short \\u escape");
                const unsigned cp = std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16);
                pos_ += 4;
                // The journal escapes control characters only; others stay UTF-8.
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    // Two-byte UTF-8: 0xE7 becomes 0xC3 0xA7.
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    // Three-byte UTF-8: 0x20AC becomes 0xE2 0x82 0xAC.
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            // The quote, backslash and slash escapes stand for the character itself.
            default: out += c;
            }
        }
        if (pos_ >= text_.size())
            Fail("unterminated string");
        ++pos_;
        return out;
    }
    Json Value()
    {
        Json v;
        const char c = Peek();
        if (c == '"') {
            v.value = String();
        } else if (c == '{') {
            ++pos_;
            JsonObject obj;
            if (Peek() == '}') {
                ++pos_;
            } else {
                for (;;) {
                    std::string key = String();
                    Expect(':');
                    // When a key is repeated, the last value wins.
                    obj[key] = Value();
                    if (Peek() == ',') {
                        ++pos_;
                        // After a comma another key is required, so `{"a":1,}` is rejected.
                        continue;
                    }
                    Expect('}');
                    break;
                }
            }
            v.value = std::move(obj);
        } else if (c == '[') {
            ++pos_;
            JsonArray arr;
            if (Peek() == ']') {
                ++pos_;
            } else {
                for (;;) {
                    arr.push_back(Value());
                    if (Peek() == ',') {
                        ++pos_;
                        continue;
                    }
                    Expect(']');
                    break;
                }
            }
            v.value = std::move(arr);
        } else if (text_.substr(pos_, 4) == "true") {
            pos_ += 4;
            v.value = true;
        } else if (text_.substr(pos_, 5) == "false") {
            pos_ += 5;
            v.value = false;
        } else if (text_.substr(pos_, 4) == "null") {
            // The variant already holds null, so only the cursor moves.
            pos_ += 4;
        } else {
            // What remains must be a number; it is kept as written. An empty run means the
            // character starts no JSON value.
            const std::size_t start = pos_;
            while (pos_ < text_.size() && std::strchr("+-.0123456789eE", text_[pos_]))
                ++pos_;
            if (pos_ == start)
                Fail("unexpected character");
            v.number = std::string(text_.substr(start, pos_ - start));
        }
        return v;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Strings and numbers come back as text, so `12` and `"12"` both read as 12. Null, booleans,
// arrays and objects give an empty string.
std::string AsText(const Json& v)
{
    if (const std::string* s = v.Text())
        return *s;
    return v.number;
}

}  // namespace

// --- programs and directories ------------------------------------------------

fs::path Programs::Server() { return APURFAT_E2E_SERVER; }
fs::path Programs::Driver() { return APURFAT_E2E_DRIVER; }
fs::path Programs::ModuleDir() { return APURFAT_E2E_MODULE_DIR; }
fs::path Programs::BuildDir() { return APURFAT_E2E_BUILD_DIR; }

// The pid separates test processes running at the same time, the counter separates directories
// within one process. Removing the path first clears leftovers of an earlier process that had the
// same pid.
ScratchDir::ScratchDir(const std::string& name)
{
    static std::atomic<int> counter{0};
    path_ = Programs::BuildDir() / "tests" / "e2e" / "scratch" /
            (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir()
{
    // Setting APURFAT_KEEP_E2E to 1 leaves the directory in place for inspection.
    if (EnvOr("APURFAT_KEEP_E2E", "0") == "1")
        return;
    // The error_code overload reports failure without a filesystem_error, which must not escape a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// --- child processes ---------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& dir, const std::string& tag,
                           const fs::path& stdinFile)
    : outFile_(dir / (tag + ".out")), errFile_(dir / (tag + ".err"))
{
    // Without an input file the child reads end of file at once instead of sharing the test's own
    // stdin.
    const int in = OpenFile(stdinFile.empty() ? fs::path("/dev/null") : stdinFile, O_RDONLY);
    // Files rather than pipes: nobody has to drain the output while the child runs, and it cannot
    // block on a full pipe. Reusing a tag in the same directory overwrites the earlier output.
    const int out = OpenFile(outFile_, O_WRONLY | O_CREAT | O_TRUNC);
    const int err = OpenFile(errFile_, O_WRONLY | O_CREAT | O_TRUNC);
    // Spawn gives the child its own duplicates, so the parent's descriptors are closed on both the
    // success and the failure path.
    try {
        pid_ = Spawn(argv, in, out, err);
    } catch (...) {
        ::close(in), ::close(out), ::close(err);
        throw;
    }
    ::close(in), ::close(out), ::close(err);
}

ChildProcess::~ChildProcess()
{
    // A child nobody waited for is killed, so a test that stops early leaves no process behind.
    if (!result_ && pid_ > 0)
        KillAndReap(pid_);
}

ProcessResult ChildProcess::Wait(std::chrono::milliseconds limit)
{
    // The pid can be reaped only once; later calls return the stored result and ignore `limit`.
    if (result_)
        return *result_;
    ProcessResult r;
    if (const auto code = ReapWithin(pid_, limit)) {
        r.exitCode = *code;
    } else {
        // On a timeout `exitCode` is left at its default and `timedOut` tells the cases apart.
        // Output written before the kill is still collected below.
        KillAndReap(pid_);
        r.timedOut = true;
    }
    r.out = ReadAll(outFile_);
    r.err = ReadAll(errFile_);
    result_ = r;
    return r;
}

ProcessResult Run(const std::vector<std::string>& argv, const fs::path& dir, const std::string& tag,
                  std::chrono::milliseconds limit)
{
    ChildProcess child(argv, dir, tag);
    return child.Wait(limit);
}

// The two file names are a convention: WriteSettings points the driver at `host.db` in the same
// directory, and tests open `store.db` there.
void GenerateDemo(const fs::path& dir)
{
    const ProcessResult r = Run({Programs::Server().string(), "--generate-demo", "--store", (dir / "store.db").string(),
                                 "--host-db", (dir / "host.db").string()},
                                dir, "generate-demo", 60s);
    if (r.exitCode != 0)
        throw Failure("the demo data could not be generated (exit " + std::to_string(r.exitCode) +
                      (r.timedOut ? ", timed out" : "") + "): " + r.err);
}

// --- the server --------------------------------------------------------------

ServerProcess::ServerProcess(const fs::path& store, const std::vector<std::string>& extraArgs, const fs::path& logDir)
{
    // Numbers the log files, so that a second server on the same store does not overwrite the
    // first one's errors.
    static std::atomic<int> started{0};
    errFile_ = (logDir.empty() ? store.parent_path() : logDir) / ("server-" + std::to_string(started++) + ".err");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw Failure(std::string("pipe: ") + std::strerror(errno));
    // Port 0 lets the system choose a free port, so servers can run side by side; the chosen one
    // is read from stdout below.
    std::vector<std::string> argv{Programs::Server().string(), "--listen", "127.0.0.1", "--port", "0",
                                  "--store", store.string()};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    const int in = OpenFile("/dev/null", O_RDONLY);
    const int err = OpenFile(errFile_, O_WRONLY | O_CREAT | O_TRUNC);
    try {
        pid_ = Spawn(argv, in, fds[1], err);
    } catch (...) {
        ::close(in), ::close(err), ::close(fds[0]), ::close(fds[1]);
        throw;
    }
    ::close(in), ::close(err), ::close(fds[1]);
    // The parent's copy of the write end is closed by now, so a server that dies shows up as end
    // of file here instead of a wait until the deadline.
    stdoutFd_ = fds[0];

    // The first line tells the port, once the listener is up.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    static const std::regex listening(R"(^listening on [0-9.]+:([0-9]+)$)");
    for (;;) {
        const auto nl = seen.find('\n');
        if (nl != std::string::npos) {
            std::smatch m;
            const std::string line = seen.substr(0, nl);
            if (std::regex_match(line, m, listening)) {
                port_ = std::stoi(m[1].str());
                // The read end stays open until Stop; closing it now would make a later write by
                // the server to stdout fail with a broken pipe.
                return;
            }
            seen.erase(0, nl + 1);
            continue;
        }
        // The remaining time is worked out anew each round, so output trickling in does not extend
        // the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{stdoutFd_, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        char buf[256];
        const ssize_t got = ::read(stdoutFd_, buf, sizeof buf);
        if (got <= 0)
            break;  // it ended before it listened
        seen.append(buf, static_cast<std::size_t>(got));
    }
    // The destructor does not run when a constructor throws, so the process and the pipe must be
    // released here.
    Stop();
    throw Failure("the server did not report its port within 30 s: " + ErrorOutput());
}

ServerProcess::~ServerProcess() { Stop(); }

// Asks for an orderly end, waits up to 10 s and then kills. May be called repeatedly: once a
// status is known no signal is sent, as the pid may belong to another process by then.
int ServerProcess::Stop()
{
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);  // a paused server takes its SIGTERM only once it runs
        if (auto code = ReapWithin(pid_, 10s)) {
            status_ = *code;
        } else {
            KillAndReap(pid_);
            status_ = -1;
        }
    }
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
    return status_.value_or(-1);
}

// Returns nullopt while the server still runs. A status obtained here is remembered, so a later
// Stop only closes the pipe.
std::optional<int> ServerProcess::WaitExit(std::chrono::milliseconds limit)
{
    if (!status_)
        if (auto code = ReapWithin(pid_, limit))
            status_ = *code;
    return status_;
}

std::string ServerProcess::ErrorOutput() const { return ReadAll(errFile_); }

// While the process is stopped the kernel still completes connections to its listener and queues
// what clients send, which ConnectionsWithUnreadCalls can then observe.
void ServerProcess::Pause() { ::kill(pid_, SIGSTOP); }

// Ends the server with no chance to shut down in order; the status becomes -1, as for any death by
// signal.
void ServerProcess::Kill()
{
    if (!status_ && pid_ > 0) {
        KillAndReap(pid_);
        status_ = -1;
    }
}

void ServerProcess::Resume() { ::kill(pid_, SIGCONT); }

int ServerProcess::ConnectionsWithUnreadCalls() const
{
    // "sl local_address rem_address st tx_queue:rx_queue ...", addresses and
    // queues in hex; the server's side of a connection has its port local.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    // Skips the heading line.
    std::getline(in, line);
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues))
            continue;
        const auto colon = local.find(':'), queueColon = queues.find(':');
        if (colon == std::string::npos || queueColon == std::string::npos)
            continue;
        // Both fields are hexadecimal: local `0100007F:1F90` is port 8080, and queues
        // `00000000:0000002A` mean 42 unread bytes.
        const int localPort = std::stoi(local.substr(colon + 1), nullptr, 16);
        const unsigned long unread = std::stoul(queues.substr(queueColon + 1), nullptr, 16);
        // State 01 is an established connection, which leaves out the listening socket on the same
        // port.
        if (localPort == port_ && state == "01" && unread > 0)
            ++count;
    }
    return count;
}

// --- settings and the driver -------------------------------------------------

fs::path WriteSettings(const fs::path& dir, int port, const std::vector<std::string>& extra)
{
    const fs::path path = dir / "host.settings";
    std::ofstream out(path, std::ios::binary);
    out << "# Host settings of an end-to-end session.\n"
        << "FiliProc=0001\nFiliProcFat=0001\nModuFili=N\nDataProc=01/12/2026\n"
        << "WebURL=127.0.0.1\nWebPort=" << port << "\n"
        << "HostDatabase=" << (dir / "host.db").string() << "\n"
        << "ModuleDir=" << Programs::ModuleDir().string() << "\n"
        << "CallTimeoutMs=30000\n";
    // Extra lines go last, after the fixed settings.
    for (const auto& line : extra)
        out << line << "\n";
    if (!out)
        throw Failure("cannot write " + path.string());
    return path;
}

fs::path DriverProcess::WriteScript(const fs::path& dir, const std::string& tag, const std::string& script)
{
    const fs::path path = dir / (tag + ".script");
    // The temporary stream is closed at the end of this statement, so the script is written out
    // before the driver starts.
    std::ofstream(path, std::ios::binary) << script;
    return path;
}

// Starts the driver and returns at once, so two objects built in a row are two sessions running at
// the same time. RunDriver is the form that waits.
DriverProcess::DriverProcess(const fs::path& settings, const std::string& script, const fs::path& dir,
                             const std::string& tag)
    : child_({Programs::Driver().string(), "--settings", settings.string(), "--server", "remote",
              WriteScript(dir, tag, script).string()},
             dir, tag)
{
}

ProcessResult RunDriver(const fs::path& settings, const std::string& script, const fs::path& dir,
                        const std::string& tag, std::chrono::milliseconds limit)
{
    DriverProcess driver(settings, script, dir, tag);
    return driver.Wait(limit);
}

// A final newline adds no empty last line, but empty lines in between are kept: "a\n\nb\n" gives
// three.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Counts lines equal to `line` as a whole; a line merely containing it does not count.
int CountLines(const std::string& text, const std::string& line)
{
    int n = 0;
    for (const auto& l : Lines(text))
        n += l == line;
    return n;
}

bool HasLine(const std::string& text, const std::string& line) { return CountLines(text, line) > 0; }

// --- the store and the journal ----------------------------------------------

StoreFile::StoreFile(const fs::path& store)
{
    // Without SQLITE_OPEN_CREATE a missing store is an error instead of a new, empty database.
    if (sqlite3_open_v2(store.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle; the message has to be copied before that
        // handle is closed.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure("cannot open the store " + store.string() + ": " + message);
    }
    // Waits up to 10 s for a lock held by another connection, such as the server's, before
    // reporting the store as busy.
    sqlite3_busy_timeout(db_, 10000);
}

StoreFile::~StoreFile() { sqlite3_close(db_); }

// Returns each value as SQLite's text form, so a real 46327 reads "46327.0" and expected values
// must be spelled that way. Parameters are bound as text to ?1, ?2 and so on, in order.
std::vector<std::vector<std::string>> StoreFile::Query(const std::string& sql,
                                                         const std::vector<std::string>& params) const
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw Failure("bad query " + sql + ": " + sqlite3_errmsg(db_));
    for (std::size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const auto* text = sqlite3_column_text(stmt, c);
            // SQL NULL becomes the word NULL, which keeps it apart from an empty string.
            row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(std::move(row));
    }
    // Copied before finalizing, which may change the connection's last error.
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    // The loop also ends on an error; rows gathered so far are then discarded rather than returned
    // as a complete answer.
    if (rc != SQLITE_DONE)
        throw Failure("query " + sql + " failed: " + message);
    return rows;
}

// The first column of the first row, or an empty string when there is no row.
std::string StoreFile::Scalar(const std::string& sql, const std::vector<std::string>& params) const
{
    const auto rows = Query(sql, params);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

// No row and SQL NULL both give 0, so a caller that must tell them from a real zero needs Query. A
// text that is not a number makes stoll throw.
long long StoreFile::Integer(const std::string& sql, const std::vector<std::string>& params) const
{
    const std::string value = Scalar(sql, params);
    return value.empty() || value == "NULL" ? 0 : std::stoll(value);
}

// Effects last on this connection: after BEGIN IMMEDIATE the object holds the write lock until a
// ROLLBACK or COMMIT, or until it is destroyed.
void StoreFile::Exec(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        // SQLite allocated the message, so it is copied first and then released with sqlite3_free.
        sqlite3_free(message);
        throw Failure("statement " + sql + " failed: " + text);
    }
}

// Rows count from 1, with clients marked 'S' in `idclienprin` before those marked 'N', then by
// code. With principals 02 and 05 and a direct client 01, the rows are 02, 05, 01. Scripts address
// grid cells by this number, so the order must match the list on the screen.
int GridRow(const StoreFile& store, const std::string& branch, const std::string& client)
{
    const long long row = store.Integer(
        "SELECT r FROM (SELECT cdcliente, row_number() OVER (ORDER BY idclienprin DESC, cdcliente) AS r"
        " FROM cliente WHERE cdfilial = ?1) WHERE cdcliente = ?2",
        {branch, client});
    // Integer gives 0 when the client is not in the branch, and real rows start at 1.
    if (row <= 0)
        throw Failure("client " + client + " is not in the list of branch " + branch);
    return static_cast<int>(row);
}

std::vector<JournalEntry> ReadJournal(const fs::path& journal)
{
    std::vector<JournalEntry> entries;
    std::string text = ReadAll(journal);
    // The server may be appending while this reads, so text after the last newline is cut off as
    // an unfinished line. With no newline at all nothing is left.
    text.erase(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        const Json v = JsonReader(line).Read();
        const auto* obj = std::get_if<JsonObject>(&v.value);
        if (!obj)
            throw Failure("journal line is no object: " + line);
        // A key that is absent reads as an empty string, the same as a null value.
        const auto text = [&](const char* key) {
            const auto it = obj->find(key);
            return it == obj->end() ? std::string() : AsText(it->second);
        };
        JournalEntry e;
        e.peer = text("peer");
        e.method = text("method");
        e.status = text("status");
        e.result = text("result");
        e.error = text("error");
        // Every argument adds one element, an empty one for null, so indexes keep matching the
        // call's argument positions.
        if (auto it = obj->find("args"); it != obj->end())
            if (const auto* args = std::get_if<JsonArray>(&it->second.value))
                for (const Json& a : *args)
                    e.args.push_back(AsText(a));
        if (auto it = obj->find("refs"); it != obj->end())
            if (const auto* refs = std::get_if<JsonObject>(&it->second.value))
                for (const auto& [k, val] : *refs)
                    e.refs[k] = AsText(val);
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace e2e
