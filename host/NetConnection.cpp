/*
 * Holds a screen's server object and creates it on demand through one factory shared by the whole
 * process. SetConnected and AppServer both lead to Connect, which fires OnBeforeConnect, calls the
 * factory and keeps either the object or the reason for the failure. With no factory installed, a
 * connect fails like any other.
 */
#include "host/NetConnection.h"

#include "host/Settings.h"
#include "toolkit/Exceptions.h"

#include "host/RemoteServer.h"

#include <random>

namespace host {

namespace {
ServerObjectFactory& FactorySlot()
{
    static ServerObjectFactory factory;
    return factory;
}
}  // namespace

void SetServerObjectFactory(ServerObjectFactory factory) { FactorySlot() = std::move(factory); }
bool HasServerObjectFactory() { return static_cast<bool>(FactorySlot()); }

void InstallRemoteServerFactory()
{
    // The settings are read when the factory runs, not when it is installed, so each new server
    // object takes the values of that moment.
    SetServerObjectFactory([](const std::string& host, int port) -> std::unique_ptr<wire::IrdmApurFatGM> {
        // It connects at its first call, within ConnectTimeoutMs: opening the
        // screen never waits, and an unreachable server costs one wait.
        auto server = std::make_unique<RemoteServer>(host, port, CallTimeoutMs(), ConnectTimeoutMs());
        server->SetSecurity(WebSecurity());
        // Each start of the front end begins at another server of the list.
        if (WebSpread()) server->SpreadOver(std::random_device{}());
        return server;
    });
}

TNetConnection::TNetConnection(tk::TComponent* owner, std::string name) : tk::TComponent(owner, std::move(name)) {}

TNetConnection::~TNetConnection() = default;

std::string TNetConnection::Address() const { return host_ + ":" + std::to_string(port_); }

void TNetConnection::Connect()
{
    // Runs before host_ and port_ are read, so the handler may set both. It is outside the try:
    // what it raises reaches the caller even when ThrowException is off.
    if (OnBeforeConnect)
        OnBeforeConnect(*this);
    try {
        const ServerObjectFactory& factory = FactorySlot();
        if (!factory)
            throw tk::Exception("no server-object factory is installed");
        auto server = factory(host_, port_);
        if (!server)
            throw tk::Exception("the server-object factory returned no object");
        server_ = std::move(server);
        lastError_.clear();
    } catch (const std::exception& e) {
        lastError_ = e.what();
        if (throwException_)
            throw tk::Exception("Sem conexão com o servidor de aplicação (" + Address() + "): " + lastError_);
        return;
    }
    if (OnAfterConnect)
        OnAfterConnect(*this);
}

void TNetConnection::SetConnected(bool connected)
{
    if (connected == Connected())
        return;
    if (connected) {
        Connect();
        return;
    }
    server_.reset();
    if (OnAfterDisconnect)
        OnAfterDisconnect(*this);
}

wire::IrdmApurFatGM& TNetConnection::AppServer()
{
    if (!server_)
        Connect();
    // Reached without an object only when ThrowException is off; otherwise Connect has already
    // raised the same message.
    if (!server_)
        throw tk::Exception("Sem conexão com o servidor de aplicação (" + Address() + "): " + lastError_);
    return *server_;
}

}  // namespace host
