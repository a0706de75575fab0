#include "XSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace shelltest {

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& argv, int keepFd, int outFd)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The child: its own process group, so that nothing it starts outlives it.
    ::setpgid(0, 0);
    // A test process that dies without its destructors (a crash, a sanitizer's
    // report, the time-out's kill) takes the server and the window manager
    // with it instead of leaving them running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(outFd >= 0 ? outFd : devnull, 1);
    ::dup2(outFd >= 0 ? outFd : devnull, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            ::close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

void EndProcess(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = -1;
}

}  // namespace

std::string XSession::Start()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe for Xvfb";
    xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   "-noreset"},
                  fds[1], -1);
    ::close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buffer[32];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    if (number.empty()) {
        Stop();
        return "Xvfb did not start (is it installed? scripts/install-deps.sh installs it)";
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    // The private session has no session bus, and says so: otherwise libdbus,
    // asked for one by Qt on an X display, would try to start a bus for the
    // display (dbus-launch --autolaunch) from inside the test, a bus that
    // would outlive it where dbus-launch is installed.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

    // The window manager, with a configuration directory of its own.
    char dir[] = "/tmp/apurfat-wm-XXXXXX";
    if (::mkdtemp(dir))
        configDir_ = dir;
    ::setenv("XDG_CONFIG_HOME", configDir_.c_str(), 1);
    wm_ = Spawn({"openbox", "--sm-disable"}, -1, -1);
    // The manager is up when the root window names it.
    const bool managed = [&] {
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < until) {
            std::string out;
            if (RunWhilePumping({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out, 10000) == 0 &&
                out.find("window id") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }();
    if (!managed) {
        Stop();
        return "the window manager (openbox) did not start on " + number;
    }
    return {};
}

void XSession::Stop()
{
    EndProcess(wm_);
    EndProcess(xvfb_);
    if (!configDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(configDir_, ignored);
        configDir_.clear();
    }
}

int RunWhilePumping(const std::vector<std::string>& argv, std::string* output, int timeoutMs)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    pid_t pid = Spawn(argv, -1, fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    while (!done) {
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            done = true;
            break;
        }
        if (Clock::now() > deadline) {
            EndProcess(pid);
            ::close(fds[0]);
            return -1;
        }
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (output)
        *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Xdo(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int status = RunWhilePumping(argv, &out);
    ASSERT_EQ(status, 0) << "xdotool failed: " << out;
    // Let the events reach the application.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

}  // namespace shelltest
