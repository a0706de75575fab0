/*
 * Runs a real pooler as a child process. The constructor writes its settings into a fresh
 * directory under /tmp, forks it and returns once its socket file appears; Spec then turns a
 * cluster address into one that leads to that socket. Settings, log and socket share the one
 * directory, so the destructor ends the child first and removes the directory after.
 */
#include "PgBouncer.h"

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace pgtest {

namespace {

constexpr const char* kProgram = "/usr/sbin/pgbouncer";
constexpr const char* kPort = "6432";

std::string Param(const std::string& spec, const std::string& key)
{
    const auto at = spec.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    // Without a further '&' the find gives npos, and the oversized count makes substr run to the
    // end: in "?host=/tmp/a&port=5432", "host" gives "/tmp/a" and "port" gives "5432".
    return spec.substr(start, spec.find('&', start) - start);
}

}  // namespace

bool PgBouncer::Available() { return ::access(kProgram, X_OK) == 0; }

PgBouncer::PgBouncer(const std::string& spec, int poolSize)
{
    char tmpl[] = "/tmp/apurfat-bouncer-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    {
        // The block closes both streams, so the files are complete on disk before the child reads
        // them.
        std::ofstream users(dir_ + "/users.txt");
        users << "\"apurfat\" \"\"\n";
        std::ofstream ini(dir_ + "/pgbouncer.ini");
        ini << "[databases]\n* = host=" << Param(spec, "host") << " port=" << Param(spec, "port") << "\n"
            << "[pgbouncer]\nlisten_addr =\nlisten_port = " << kPort << "\nunix_socket_dir = " << dir_ << "\n"
            << "auth_type = trust\nauth_file = " << dir_ << "/users.txt\npool_mode = transaction\n"
            << "default_pool_size = " << poolSize << "\nmax_client_conn = 500\n"
            << "logfile = " << dir_ << "/pgbouncer.log\n";
    }
    // The empty entry is the directory itself: mkdtemp opens it to its owner alone, and "nobody"
    // has to create the socket and the log in it.
    if (nobody)
        for (const char* f : {"", "/users.txt", "/pgbouncer.ini"})
            if (::chown((dir_ + f).c_str(), nobody->pw_uid, nobody->pw_gid) != 0) throw std::runtime_error("chown");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const std::string ini = dir_ + "/pgbouncer.ini";
        if (nobody)
            ::execl(kProgram, kProgram, "-q", "-u", "nobody", ini.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(kProgram, kProgram, "-q", ini.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    const std::string socket = dir_ + "/.s.PGSQL." + kPort;
    // 200 rounds of 25 ms give the pooler about five seconds.
    for (int i = 0; i < 200; ++i) {
        struct stat st{};
        if (::stat(socket.c_str(), &st) == 0) return;
        int status = 0;
        // A child that has already ended will never make the socket, so the wait stops early.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("pgbouncer did not start (see " + dir_ + "/pgbouncer.log)");
}

PgBouncer::~PgBouncer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // With an error code remove_all reports instead of throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string PgBouncer::Spec(const std::string& spec) const
{
    // "postgresql://USER@/DB?host=DIR&port=N" with the pooler's socket instead.
    const auto query = spec.find('?');
    return spec.substr(0, query) + "?host=" + dir_ + "&port=" + kPort;
}

}  // namespace pgtest
