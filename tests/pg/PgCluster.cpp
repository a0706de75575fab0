/*
 * Builds PostgreSQL servers from the installed binaries and waits until they answer. A Cluster
 * runs initdb, then Start and WaitReady; a Standby copies a running cluster with pg_basebackup and
 * starts a second postmaster on the copy. Both launch programs through Spawn, collect the
 * short-lived ones with WaitFor and quote the end of a log through Tail when one fails. A positive
 * pid_ means a child that still has to be reaped. A standby's directory lies inside its primary's,
 * which the cluster's destructor removes, so the standby has to go first.
 */
#include "PgCluster.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/Postgres.h"
#include "server/Sql.h"

namespace pgtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPort = "5432";  // only names the socket file in our own directory

std::string FindBin()
{
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("APURFAT_PG_BIN"); env && *env) return env;
    std::string best;
    int bestVersion = -1;
    // With the error code a missing directory gives an empty loop instead of an exception, and the
    // empty result is left for the constructor to report.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const auto name = entry.path().filename().string();
        // Compared as numbers, so "15" beats "9", which it would not as text.
        const int version = std::atoi(name.c_str());
        if (version > bestVersion && fs::exists(entry.path() / "bin" / "initdb")) {
            bestVersion = version;
            best = (entry.path() / "bin").string();
        }
    }
    return best;
}

// The user the cluster runs as when we are root.
const passwd* Owner() { return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr; }

// Starts argv as the cluster's owner, output to `log`; the child dies with us.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log)
{
    const passwd* owner = Owner();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Opened before the user changes; the descriptors stay usable afterwards. Appending keeps
        // the log of earlier starts when a cluster is started again.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (owner && (::setgid(owner->pw_gid) != 0 || ::setuid(owner->pw_uid) != 0)) std::_Exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv fails. _Exit skips the static destructors, among them the shared
        // cluster's, which in this copy of the process would stop the server and delete its files.
        std::_Exit(127);
    }
    return pid;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    // A signal handled meanwhile interrupts the wait without the child having ended, so it is
    // taken up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is told apart as in a shell: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Tail(const std::string& file)
{
    std::string text;
    if (FILE* f = std::fopen(file.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    // The last 2000 bytes are enough for an error message; a file that cannot be opened gives an
    // empty text.
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

bool Cluster::Supported() { return server::sql::PostgresAvailable(); }

Cluster& Cluster::Shared()
{
    // Built once even with several threads calling. If the constructor throws, nothing is stored
    // and the next call tries again.
    static std::unique_ptr<Cluster> cluster(new Cluster());
    return *cluster;
}

Cluster::Cluster()
{
    if (!Supported()) throw std::runtime_error("this build has no PostgreSQL store (libpq-dev missing)");
    bin_ = FindBin();
    if (bin_.empty())
        throw std::runtime_error("PostgreSQL server binaries not found (install the Debian package postgresql, "
                                 "or set APURFAT_PG_BIN)");
    char tmpl[] = "/tmp/apurfat-pg-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // As root, the new directory belongs to root alone, and initdb running as "nobody" could not
    // create its data in it.
    if (const passwd* owner = Owner()) {
        if (::chown(dir_.c_str(), owner->pw_uid, owner->pw_gid) != 0) throw std::runtime_error("chown " + dir_);
    }
    const std::string log = dir_ + "/initdb.log";
    const int rc = WaitFor(Spawn({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "apurfat", "--auth=trust", "-E",
                                  "UTF8", "--locale=C", "--no-sync"},
                                 log));
    if (rc != 0) {
        // The log lies in the directory about to be removed, so it is read first.
        const std::string why = Tail(log);
        fs::remove_all(dir_);
        throw std::runtime_error("initdb failed (" + std::to_string(rc) + "): " + why);
    }
    Start();
}

Cluster::~Cluster()
{
    Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// fsync is off (the machine does not crash under a test), but every commit
// still reaches the WAL before it is acknowledged: a postmaster killed by a
// test loses nothing that was committed.
void Cluster::Start()
{
    if (pid_ > 0) return;
    pid_ = Spawn({bin_ + "/postgres", "-D", dir_ + "/data", "-k", dir_, "-p", kPort, "-c", "listen_addresses=",
                  "-c", "fsync=off", "-c", "full_page_writes=off", "-c",
                  "max_connections=200", "-c", "shared_buffers=32MB"},
                 dir_ + "/postgres.log");
    WaitReady();
}

void Cluster::Stop()
{
    if (pid_ <= 0) return;
    // SIGQUIT: immediate shutdown, every backend gone at once (as a crash).
    ::kill(pid_, SIGQUIT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    // Zero means the child still runs; once it is reaped the loop ends. After 30 seconds SIGKILL
    // settles it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Makes Running() false and lets Start() launch a new postmaster on the same data.
    pid_ = -1;
    // The socket's lock file may stay after an immediate stop; the next start replaces it.
}

void Cluster::WaitReady()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A postmaster that has died is reported at once with its log, not after the full two
        // minutes.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("postgres ended at start: " + Tail(dir_ + "/postgres.log"));
        }
        try {
            // A socket file alone proves little, as the server turns clients away during recovery;
            // only an answered query counts as ready.
            server::sql::OpenPostgres(Address("postgres"))->Exec("SELECT 1");
            return;
        } catch (const std::exception& e) {
            last = e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("postgres did not become ready: " + last);
}

std::string Cluster::Address(const std::string& database) const
{
    return "postgresql://apurfat@/" + database + "?host=" + dir_ + "&port=" + kPort;
}

std::string Cluster::NewDatabase()
{
    // The first database of process 4242 is "t4242_1". The copy is made from template0 because it
    // takes no connections, while a session open on template1 would make CREATE DATABASE fail.
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++next_);
    // A name of our own making: digits and letters only.
    server::sql::OpenPostgres(Address("postgres"))->Exec("CREATE DATABASE " + name + " TEMPLATE template0");
    return Address(name);
}

Standby::Standby(Cluster& primary) : bin_(primary.bin_)
{
    static int count = 0;
    // Counted across the process, so two standbys of one cluster get different directories.
    dir_ = primary.dir_ + "/standby" + std::to_string(++count);
    // Next to the directory, not in it: pg_basebackup has yet to create that directory.
    const std::string log = dir_ + ".log";
    // The primary's defaults serve: wal_level replica, WAL senders, and
    // replication connections on its socket trusted (initdb --auth=trust).
    const int rc = WaitFor(Spawn({bin_ + "/pg_basebackup", "-D", dir_ + "/data", "-h", primary.dir_, "-p", kPort,
                                  "-U", "apurfat", "-X", "stream", "-R", "--no-sync", "--checkpoint=fast"},
                                 log));
    if (rc != 0) throw std::runtime_error("pg_basebackup failed (" + std::to_string(rc) + "): " + Tail(log));
    // The -R above left the standby signal and the primary's connection settings in the copy, so
    // this postmaster follows the primary. Its max_connections must not be below the primary's, or
    // hot standby is refused.
    pid_ = Spawn({bin_ + "/postgres", "-D", dir_ + "/data", "-k", dir_, "-p", kPort, "-c", "listen_addresses=", "-c",
                  "hot_standby=on", "-c", "fsync=off", "-c", "max_connections=200"},
                 dir_ + "/postgres.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the standby ended at start: " + Tail(dir_ + "/postgres.log"));
        }
        try {
            server::sql::OpenPostgres(Spec("postgres"))->Exec("SELECT 1");
            return;
        } catch (const std::exception& e) {
            // Refusals are expected while the copy is brought to a consistent state; only one
            // after the deadline is passed on.
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(std::string("the standby did not become ready: ") + e.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Standby::~Standby()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGQUIT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove(dir_ + ".log", ec);
}

std::string Standby::Spec(const std::string& database) const
{
    return "postgresql://apurfat@/" + database + "?host=" + dir_ + "&port=" + kPort;
}

void Standby::CatchUp(const std::string& primarySpec)
{
    // The position is read once, so commits made on the primary during the wait do not move the
    // goal.
    std::string lsn;
    {
        auto primary = server::sql::OpenPostgres(primarySpec);
        server::sql::Statement st(*primary, "SELECT pg_current_wal_lsn()::text");
        if (st.Step()) lsn = st.Text(0);
    }
    auto standby = server::sql::OpenPostgres(Spec("postgres"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Compared as pg_lsn, not as text: "0/10000000" lies after "0/9000000", though its text
        // sorts before it.
        server::sql::Statement st(*standby, "SELECT pg_last_wal_replay_lsn() >= ?1::pg_lsn");
        st.Bind(1, lsn);
        if (st.Step() && st.Text(0) == "t") return;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the standby did not catch up to " + lsn);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace pgtest
