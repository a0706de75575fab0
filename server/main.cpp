// apurfat-server: serves "KVB17400.rdmApurFatGM" over TCP.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <iostream>
#include <thread>

#include "server/DemoData.h"
#include "server/Server.h"

int main(int argc, char** argv)
{
    CLI::App app{"Servidor de aplicação da apuração de faturamento (KVB17400.rdmApurFatGM)"};
    server::ServerOptions options;
    std::string hostDb = "apurfat-host.db";
    bool generateDemo = false;
    std::uint64_t seed = server::kDefaultDemoSeed;
    app.add_option("--listen", options.listen, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port (0 = pick a free one)")->capture_default_str()->check(CLI::Range(0, 65535));
    app.add_option("--store", options.store, "store file (SQLite)")->capture_default_str();
    app.add_option("--journal", options.journal, "append every call to this file as a JSON line");
    app.add_option("--max-frame", options.maxReplyFrame, "largest reply frame in bytes")->capture_default_str();
    app.add_option("--max-call-frame", options.maxCallFrame, "largest call frame in bytes")->capture_default_str();
    app.add_option("--frame-timeout-ms", options.frameTimeoutMs,
                   "time a call frame may take from its first byte to its last (0 = no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    // Beyond loopback: TLS, and the clients' credentials (docs/SERVER.md).
    app.add_option("--tls-cert", options.tlsCertFile, "TLS: the server's certificate chain (PEM)");
    app.add_option("--tls-key", options.tlsKeyFile, "TLS: the server's private key (PEM)");
    app.add_option("--tls-client-ca", options.tlsClientCaFile,
                   "TLS: CA whose client certificates are accepted as credentials (PEM)");
    app.add_option("--token-file", options.tokenFile,
                   "TLS: file holding the shared token accepted as credentials (readable by its owner only)");
    app.add_option("--exit-after-calculations", options.exitAfterCalculations,
                   "test setting: exit right after the Nth calculation is committed, before replying")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--generate-demo", generateDemo, "write the demo store and host database, then exit");
    app.add_option("--host-db", hostDb, "host database written by --generate-demo")->capture_default_str();
    app.add_option("--demo-seed", seed, "seed of the demo generator")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    if (generateDemo) {
        try {
            server::GenerateDemo(options.store, hostDb, seed);
        } catch (const std::exception& e) {
            std::cerr << "apurfat-server: " << e.what() << "\n";
            return 1;
        }
        std::cout << "demo store " << options.store << ", host database " << hostDb << "\n";
        return 0;
    }

    // Signals are taken by one thread with sigwait; every other thread has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    server::Server srv(options);
    try {
        srv.Start();
    } catch (const std::exception& e) {
        std::cerr << "apurfat-server: " << e.what() << "\n";
        return 1;
    }
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        srv.Stop();
    });
    std::cout << "listening on " << srv.Address() << std::endl;
    srv.Run();
    srv.Stop();
    pthread_kill(waiter.native_handle(), SIGUSR1);  // ends the waiter when Run ended on its own
    waiter.join();
    return 0;
}
