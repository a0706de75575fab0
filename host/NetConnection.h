#pragma once
// The connection of a screen to its application server object.
//
// The server object itself comes from a factory that the front end installs
// before it loads a module: the real front ends install the socket client,
// tests install the recording stand-in.
//
//     host::SetServerObjectFactory([](const std::string& host, int port) {
//         return std::make_unique<host::RemoteServer>(host, port);
//     });
//
// A factory connects (or raises tk::Exception naming the address) before it
// returns the object; destroying the object disconnects.

#include <functional>
#include <memory>
#include <string>

#include "wire/ServerObject.h"
#include "toolkit/Object.h"

namespace host {

using ServerObjectFactory =
    std::function<std::unique_ptr<wire::IrdmApurFatGM>(const std::string& host, int port)>;

/// Installs the factory of server objects (an empty function removes it).
void SetServerObjectFactory(ServerObjectFactory factory);
bool HasServerObjectFactory();

/// Installs the factory of the real front ends: a socket client of the
/// application server (host::RemoteServer). It connects at its first call,
/// within the ConnectTimeoutMs setting (so opening a screen never waits on
/// an unreachable server, and the clerk's first action waits once); each
/// call is limited by CallTimeoutMs; the Web* settings give TLS and credentials.
void InstallRemoteServerFactory();

/// A socket connection to the application server object.
class TNetConnection : public tk::TComponent {
public:
    explicit TNetConnection(tk::TComponent* owner = nullptr, std::string name = {});
    ~TNetConnection() override;

    const std::string& Host() const { return host_; }
    void SetHost(std::string host) { host_ = std::move(host); }
    int Port() const { return port_; }
    void SetPort(int port) { port_ = port; }
    /// "host:port", as error messages name the address.
    std::string Address() const;

    /// Whether connecting failures raise (true) or leave the connection
    /// silently unconnected (false).
    bool ThrowException() const { return throwException_; }
    void SetThrowException(bool on) { throwException_ = on; }

    bool Connected() const { return server_ != nullptr; }
    /// true: fires OnBeforeConnect (which usually sets host and port), then
    /// creates the server object through the installed factory. A failure
    /// raises when ThrowException is on and is silent otherwise. Connecting
    /// a connected connection does nothing.
    /// false: releases the server object (disconnects); nothing when not
    /// connected.
    void SetConnected(bool connected);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    /// The server object. An unconnected connection tries to connect once
    /// (raising whatever ThrowException says); when still unconnected it
    /// raises tk::Exception "Sem conexão com o servidor de aplicação
    /// (HOST:PORT): REASON".
    wire::IrdmApurFatGM& AppServer();

    /// The reason the last connect failed ("" after a success).
    const std::string& LastError() const { return lastError_; }

    std::function<void(tk::TObject&)> OnBeforeConnect;
    std::function<void(tk::TObject&)> OnAfterConnect;
    std::function<void(tk::TObject&)> OnAfterDisconnect;

private:
    void Connect();

    std::string host_;
    int port_ = 0;
    bool throwException_ = true;
    std::string lastError_;
    std::unique_ptr<wire::IrdmApurFatGM> server_;
};

}  // namespace host
