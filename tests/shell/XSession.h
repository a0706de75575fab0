#pragma once
// A private X server for the tests that drive the shell with real input: an
// Xvfb on a display number it chooses itself (-displayfd), a window manager
// (openbox) so windows get frames and can be maximized, and xdotool for the
// mouse and the keyboard (XTest events, as a person's would arrive). Both
// processes end with the session; nothing is left behind.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace shelltest {

class XSession {
public:
    XSession() = default;
    ~XSession() { Stop(); }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    /// Starts the server and the window manager and points DISPLAY at them.
    /// Returns an empty string, or what went wrong.
    std::string Start();
    void Stop();
    const std::string& Display() const { return display_; }

private:
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string display_;
    std::string configDir_;
};

/// Runs a program to its end while the Qt event loop keeps running (the
/// program may wait for the application's own windows). Returns its exit
/// status (-1 when it could not start); its output goes to `output`.
int RunWhilePumping(const std::vector<std::string>& argv, std::string* output = nullptr, int timeoutMs = 30000);

/// xdotool with these arguments; fails the test when it does not succeed.
void Xdo(const std::vector<std::string>& args);

/// Waits (running the event loop) until `condition` holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

}  // namespace shelltest
