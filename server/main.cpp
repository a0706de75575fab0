// apurfat-server: serves "KVB17400.rdmApurFatGM" over TCP.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <iostream>
#include <thread>

#include "report/StoreSource.h"
#include "server/DemoData.h"
#include "server/Postgres.h"
#include "server/Server.h"
#include "server/Store.h"

// Start-up runs in a fixed order: options, signal mask, server object, signal thread, then either
// the demo generator or Start and Run. The exit code is 0 after a normal run, 1 when generating or
// starting fails, and 128 plus the signal number when a stop request arrives before the server is
// serving.
int main(int argc, char** argv)
{
    CLI::App app{"Servidor de aplicação da apuração de faturamento (KVB17400.rdmApurFatGM)"};
    server::ServerOptions options;
    std::string hostDb = "apurfat-host.db";
    bool generateDemo = false;
    std::uint64_t seed = server::kDefaultDemoSeed;
    // capture_default_str copies the value the variable holds at this moment into the help text,
    // so a default has to be set in its initialiser and not after these calls.
    app.add_option("--listen", options.listen, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port (0 = pick a free one)")->capture_default_str()->check(CLI::Range(0, 65535));
    app.add_option("--store", options.store,
                   "the store: a SQLite file, or a PostgreSQL database as postgresql://user@host:port/db (or "
                   "postgresql: alone, with the PG* environment variables)")
        ->capture_default_str();
    app.add_option("--health-port", options.healthPort,
                   "HTTP port on 127.0.0.1 for /health, /metrics and the report (/relatorio, /relatorio.csv) (0 = pick a free one; default: none)")
        ->check(CLI::Range(0, 65535));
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
    app.add_option("--max-connections", options.maxConnections,
                   "connections served at once; past it the longest idle one is closed, or the new peer refused")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--idle-timeout-ms", options.idleTimeoutMs,
                   "close a connection without a call for this long (0 = never)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--journal-max-bytes", options.journalMaxBytes,
                   "rotate the journal to FILE.1 once it reaches this size (0 = never)")
        ->capture_default_str();
    app.add_option("--checkpoint-pages", options.checkpointPages,
                   "pages in the store's log past which a thread of the server copies it into the store")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    server::sql::PostgresOptions pg;
    app.add_option("--db-timeout-ms", pg.timeoutMs,
                   "PostgreSQL: the longest wait for the database (connecting, each answer); a call it exceeds fails "
                   "with a clear message")
        ->capture_default_str()
        ->check(CLI::Range(100, 600'000));
    app.add_flag("--db-pgbouncer", pg.transactionPooler,
                 "PostgreSQL: a pooler in transaction mode (PgBouncer) stands in front of the database; no statement "
                 "is kept prepared past its transaction");
    app.add_option("--db-pool", options.dbPool,
                   "PostgreSQL: database connections shared by all the clerks' connections (0 = twice the cores, at "
                   "least 4)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--db-pool-wait-ms", options.dbPoolWaitMs,
                   "PostgreSQL: the longest a call waits for a free database connection")
        ->capture_default_str()
        ->check(CLI::Range(1, 600'000));
    app.add_flag("--generate-demo", generateDemo, "write the demo store and host database, then exit");
    app.add_option("--host-db", hostDb, "host database written by --generate-demo")->capture_default_str();
    app.add_option("--demo-seed", seed, "seed of the demo generator")->capture_default_str();
    // This macro returns from main on a bad option and also on --help. No thread exists yet at
    // this point, so nothing has to be joined on that way out.
    CLI11_PARSE(app, argc, argv);
    // The pg values are only filled in by the parse above, and they are handed over before the
    // server or the demo generator gets to use a store.
    server::sql::SetPostgresOptions(pg);

    // Signals are taken by one thread with sigwait; every other thread has
    // them blocked. It is there before any file is opened, so a stop request
    // is never lost while the start waits on a file.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // SIGUSR1 is not a stop request from outside: endWaiter sends it to wake the signal thread. It
    // has to be in the same blocked set, because its default action would end the process.
    sigaddset(&signals, SIGUSR1);
    // Threads inherit the mask of the thread that creates them, so this has to come before the
    // first thread is created. A blocked signal stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);  // a file past its size limit fails the write instead
    server::RaiseDescriptorLimit();
    // Large frame buffers are mapped on their own and given back when freed,
    // so one big call does not leave its size behind in a thread's heap.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);

    server::Server srv(options);
    if (auto* health = srv.Health()) {
        // The report of the calculations, from the same store (its own
        // connection; the operator's port answers one request at a time).
        auto source = std::make_shared<report::StoreSource>(options.store);
        // The lambda keeps its own shared_ptr, so the source outlives this block and both routes
        // read through the one object.
        const auto route = [source](const std::string& path, const std::string& query) {
            auto r = report::HandleHttp(path, query, *source);
            return server::HttpResponse{r.status, std::move(r.contentType), std::move(r.body)};
        };
        health->Route("/relatorio", route);
        health->Route("/relatorio.csv", route);
    }
    // Tells the signal thread which way to stop: leave the process at once while false, or shut
    // the server down in order once true.
    std::atomic<bool> serving{false};
    std::mutex startMutex;
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        // Main takes this mutex only to set the flag and releases it before Run, so holding it
        // through the whole of Stop cannot block main.
        std::lock_guard lock(startMutex);
        // While nothing is served, SIGUSR1 means that main is finished and just wants the thread
        // back. Any other signal ends the process without destructors or exit handlers, as main
        // may be in the middle of its work: SIGTERM (15) gives exit code 143, SIGINT (2) gives
        // 130.
        if (!serving) {
            if (sig == SIGUSR1) return;
            // Still starting (or generating): nothing is served yet, stop at once.
            std::_Exit(128 + sig);
        }
        // A database that does not answer holds no thread past the stop.
        server::sql::AbortPostgresWaits();
        // After a stop signal main calls Stop as well once Run returns, so Stop has to accept
        // being called twice.
        srv.Stop();
    });
    // Each return below goes through here, because destroying a std::thread that was not joined
    // terminates the program.
    const auto endWaiter = [&] {
        pthread_kill(waiter.native_handle(), SIGUSR1);  // ends the waiter when it was not needed
        waiter.join();
    };

    if (generateDemo) {
        int rc = 0;
        try {
            const bool pg = server::sql::IsPostgresSpec(options.store);
            // A PostgreSQL spec names no file, so only the host database is checked in that case.
            // Both checks come before GenerateDemo, so one that throws leaves the generator
            // uncalled.
            if (!pg) server::CheckPlainFile(options.store, "o armazenamento");
            server::CheckPlainFile(hostDb, "o banco do host");
            server::GenerateDemo(options.store, hostDb, seed);
            std::cout << "demo store " << (pg ? server::sql::SafePostgresSpec(options.store) : options.store)
                      << ", host database " << hostDb << "\n";
        } catch (const std::exception& e) {
            std::cerr << "apurfat-server: " << e.what() << "\n";
            rc = 1;
        }
        endWaiter();
        return rc;
    }

    try {
        srv.Start();
    } catch (const std::exception& e) {
        std::cerr << "apurfat-server: " << e.what() << "\n";
        // The flag is still false here, so the wake-up signal makes the thread return without
        // calling Stop.
        endWaiter();
        return 1;
    }
    {
        // From here on a signal leads to an orderly Stop. One taken earlier, even just after Start
        // returned, still ends the process directly.
        std::lock_guard lock(startMutex);
        serving = true;
    }
    // std::endl flushes, so a parent process reading through a pipe gets the line now and not when
    // the buffer fills.
    std::cout << "listening on " << srv.Address() << std::endl;
    if (srv.HealthPort() > 0) std::cout << "health on 127.0.0.1:" << srv.HealthPort() << std::endl;
    srv.Run();
    srv.Stop();
    // If Run returned without a signal, the thread is still in sigwait. With serving true, SIGUSR1
    // then sends it through Stop once more before it ends.
    endWaiter();
    return 0;
}
