#pragma once
// Helpers of the server tests: a temporary directory, a seeded store, a raw
// frame client, and the server process started on a free port.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Protocol.h"
#include "protocol/Socket.h"
#include "server/Sqlite.h"
#include "server/Store.h"
#include "toolkit/Exceptions.h"

namespace servertest {

/// The text of the error `f` ends with, as the front end would show it.
inline std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const tk::Exception& e) {
        return e.what();
    }
    return "<no exception>";
}

/// A directory under /tmp removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

/// The engines the business tests run on: one table of cases, both stores.
enum class Backend { Sqlite, Postgres };
/// The backends of this build (PostgreSQL when it has libpq).
std::vector<Backend> Backends();
/// The name a parameterised test shows for a backend ("Sqlite", "Postgres").
std::string BackendName(Backend backend);

/// A fresh store on `backend`, with the schema and no rows: a file in
/// `dir`, or a new database of the process's throwaway PostgreSQL cluster.
std::string FreshStoreAddress(Backend backend, const TempDir& dir, const std::string& name = "store.db");

/// Runs one query with text parameters and returns the first column of the
/// first row as text ("" when no row, "NULL" for NULL).
std::string Scalar(server::Store& store, const std::string& sqlText, std::vector<std::string> params = {});
std::int64_t Count(server::Store& store, const std::string& sqlText, std::vector<std::string> params = {});

/// The fixture data used by most business tests:
///  - branches 0001 (billing, CDEMPRATAC "01") and 0002 (billing, "02"), 0009 (no billing, no parameters);
///  - clients of 0001: C1 principal "S", C2 not principal, C3 principal with an unparametrised product ("G");
///  - invoices of 0001 (CDFILIRECE "0001", NRLANCTONF "L1".."L5"):
///      L1 01/11/2026 100,00 supplier J; L2 10/11/2026 250,50 supplier F; L3 20/11/2026 99,99 no supplier number;
///      L4 05/12/2026 1.000,00 supplier J; L5 10/11/2026 33,33 supplier J but CDEMPRATAC "99".
void SeedFixture(server::Store& store);

/// Day numbers of calendar dates.
double Day(int y, unsigned m, unsigned d);

/// A plain connected socket to 127.0.0.1:port.
protocol::Socket ConnectRaw(int port);
/// Reads one reply frame within `ms`; returns false when the peer closed or nothing came.
bool ReadReply(int fd, protocol::Reply& reply, int ms = 5000);
/// One HTTP GET of `target` on 127.0.0.1:port (or `address`); the whole
/// response as text ("" when the port does not answer within 10 s).
std::string HttpGet(int port, const std::string& target, const std::string& address = "127.0.0.1");

/// A port of 127.0.0.1 free now (bound, then given back), for a server to take.
int FreePort();
/// True when the peer has closed the connection (read gives EOF) within `ms`.
bool PeerClosed(int fd, int ms = 5000);

/// Runs the server executable to its end with `args` (a shell command line's
/// words), after `prefix` (a command that runs it, or nothing), stopped by
/// SIGTERM after `seconds`; its exit status and what it printed.
std::pair<int, std::string> RunServer(const TempDir& dir, const std::string& args, const std::string& prefix = {},
                                      int seconds = 60);

/// The apurfat-server process, started with extra arguments on a free port;
/// its standard error goes to `stderrFile` when one is given.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> args, const std::string& stderrFile = {});
    ~ServerProcess();
    int Port() const { return port_; }
    /// The operator's port, when the arguments asked for one (--health-port).
    int HealthPort() const { return healthPort_; }
    pid_t Pid() const { return pid_; }
    void Kill(int sig = SIGKILL);
    /// Waits for the process to end; returns its exit status (or 128 + signal).
    int Wait();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int healthPort_ = 0;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace servertest
