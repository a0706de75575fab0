/*
 * Passes the server's state changes to systemd as newline-separated assignments; without
 * APURFAT_WITH_SYSTEMD the calls do nothing.
 */
#include "server/Notify.h"

#ifdef APURFAT_WITH_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace server {

namespace {

void Send([[maybe_unused]] const std::string& state)
{
#ifdef APURFAT_WITH_SYSTEMD
    // The 0 leaves NOTIFY_SOCKET set for later calls.
    sd_notify(0, state.c_str());
#endif
}

}  // namespace

void NotifyReady(const std::string& status) { Send("READY=1\nSTATUS=" + status); }
void NotifyReloading() { Send("RELOADING=1"); }
void NotifyReloaded() { Send("READY=1"); }
void NotifyStopping() { Send("STOPPING=1"); }

}  // namespace server
