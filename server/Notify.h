#pragma once
// Readiness and stopping told to the service manager (systemd's notify
// protocol, through libsystemd): nothing when the server was not started
// by it (no NOTIFY_SOCKET), or when the build has no libsystemd.

#include <string>

namespace server {

/// READY=1 with a status line; sent once the listener is open and the store checked.
void NotifyReady(const std::string& status);
/// RELOADING=1 then READY=1 around reopening the journal.
void NotifyReloading();
void NotifyReloaded();
/// STOPPING=1, when a stop request arrives.
void NotifyStopping();

}  // namespace server
