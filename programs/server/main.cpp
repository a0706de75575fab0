// apurfat-server: serves "KVB17400.rdmApurFatGM" over TCP.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <iostream>
#include <thread>

#include "ApurFatVersion.h"
#include "report/StoreSource.h"
#include "server/Config.h"
#include "server/DemoData.h"
#include "server/Notify.h"
#include "server/Postgres.h"
#include "server/Server.h"
#include "server/Store.h"
#include "server/StoreGuard.h"

// Sets up the calculation server from the command line and a configuration file, then either
// serves calls until it is told to stop or writes demo data and leaves. A separate waiter thread
// receives the signals, while the main thread starts and runs the server. The two share the
// serving flag under startMutex, which decides whether a stop signal ends the process at once or
// goes through srv.Stop(). The signal mask must be set before any thread is created, and every way
// out after the waiter exists must call endWaiter.
int main(int argc, char** argv)
{
    CLI::App app{"The application server of the billing calculation (KVB17400.rdmApurFatGM).", "apurfat-server"};
    app.set_version_flag("--version", ApurFatVersionLine("apurfat-server"), "print the version and the commit, then exit");
    app.footer("Exit status: 0 stopped as asked, 1 a failure at run time, 2 a wrong command line or configuration file.");
    std::string configFile;
    app.add_option("--config", configFile,
                   std::string("read options from FILE, KEY = VALUE lines (default: ") + server::kDefaultConfigFile +
                       " when present; \"\" for none); the command line wins");
    server::ServerOptions options;
    std::string hostDb = "apurfat-host.db";
    bool generateDemo = false;
    bool replaceStore = false;
    std::uint64_t seed = server::kDefaultDemoSeed;
    app.add_option("--listen", options.listen, "IPv4 address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "TCP port (0 = pick a free one)")->capture_default_str()->check(CLI::Range(0, 65535));
    app.add_option("--store", options.store,
                   "the store: a SQLite file, or a PostgreSQL database as postgresql://user@host:port/db (or "
                   "postgresql: alone, with the PG* environment variables)")
        ->capture_default_str();
    app.add_option("--health-port", options.healthPort,
                   "HTTP port on 127.0.0.1 for /health, /metrics and the report (/relatorio, /relatorio.csv, /relatorio.xlsx) (0 = pick a free one; default: none)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--journal", options.journal, "append every call to this file as a JSON line");
    app.add_option("--max-frame", options.maxReplyFrame, "largest reply frame in bytes")->capture_default_str();
    app.add_option("--max-call-frame", options.maxCallFrame, "largest call frame in bytes")->capture_default_str();
    app.add_option("--max-decode-bytes", options.maxDecodeBytes,
                   "bytes the calls being received and decoded may take together; a large call waits for them or "
                   "is refused (0 = 16 times --max-call-frame)")
        ->capture_default_str();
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
    app.add_flag("--create-store", options.createStore,
                 "create the store (--store) when it is missing or empty, then serve it; without it the store must exist");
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
    app.add_flag("--replace-store", replaceStore,
                 "with --generate-demo: replace a store that already holds data (refused without it)");
    app.add_option("--host-db", hostDb, "host database written by --generate-demo")->capture_default_str();
    app.add_option("--demo-seed", seed, "seed of the demo generator")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version also arrive as exceptions, for which app.exit returns 0. Every real
        // parse error becomes 2, whatever code CLI11 gives it.
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        // Runs after the parse because it needs configFile and has to know which options the
        // command line already gave, as those win. The result is empty when no file was read.
        if (const auto read = server::ApplyConfiguration(app, configFile))
            std::cerr << "apurfat-server: configuration from " << *read << "\n";
    } catch (const server::ConfigError& e) {
        std::cerr << "apurfat-server: " << e.what() << "\n";
        return 2;
    }
    if (server::sql::PostgresAddressHasPassword(options.store)) {
        // The arguments are readable by every local user (ps, /proc): the
        // password is overwritten there at once, and the operator told.
        for (int i = 1; i < argc; ++i) {
            // Covers both spellings. In "--store=ADDRESS" the first 8 characters are the option
            // itself, so the pointer moves past them to the address; in "--store ADDRESS" the
            // address is an argument of its own and is passed as it stands.
            char* a = argv[i];
            if (std::strncmp(a, "--store=", 8) == 0) a += 8;
            server::sql::HidePostgresPassword(a);
        }
        std::cerr << "apurfat-server: warning: the password in --store is visible to this machine's other users "
                     "while the server starts; take it out of the address and use a password file (PGPASSFILE, "
                     "~/.pgpass) or the PGPASSWORD variable\n";
    }
    // Done before the server, the report source or the demo generator is given the store address,
    // so their connections find these settings in place.
    server::sql::SetPostgresOptions(pg);

    // Signals are taken by one thread with sigwait; every other thread has
    // them blocked. It is there before any file is opened, so a stop request
    // is never lost while the start waits on a file.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGHUP);  // reopens the journal
    // A new thread inherits the mask of the thread that creates it. Setting it here, ahead of the
    // server and the waiter, is what blocks these signals in them too, and sigwait needs them
    // blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);  // a file past its size limit fails the write instead
    server::RaiseDescriptorLimit();
    // Large frame buffers are mapped on their own and given back when freed,
    // so one big call does not leave its size behind in a thread's heap.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);

    server::Server srv(options);
    // Health() gives null when there is no such port, and then no report source is created. The
    // routes are added before Start.
    if (auto* health = srv.Health()) {
        // The report of the calculations, from the same store (its own
        // connection, one report at a time: StoreSource serialises them).
        auto source = std::make_shared<report::StoreSource>(options.store);
        // A report is streamed: written as its rows are read, on the
        // port's worker thread.
        const auto route = [source](const std::string& path, const std::string& query) {
            auto r = report::HandleHttp(path, query, *source);
            server::HttpBodyWriter write;
            // The body may be written after the handler has returned, so the writer keeps its own
            // shared reference to source. When HandleHttp gives no write function, this one stays
            // empty as well and the answer is the ready body.
            if (r.write) write = [source, write = std::move(r.write)](std::ostream& out) { write(out); };
            return server::HttpResponse{r.status, std::move(r.contentType), std::move(r.body), std::move(write)};
        };
        health->Route("/relatorio", route);
        health->Route("/relatorio.csv", route);
        health->Route("/relatorio.xlsx", route);
    }
    // Written under startMutex by the main thread and read under it by the waiter.
    std::atomic<bool> serving{false};
    std::mutex startMutex;
    // Takes one signal at a time. SIGHUP is the only one that goes round the loop again; any other
    // ends this thread or the whole process.
    std::thread waiter([&] {
        for (;;) {
            int sig = 0;
            sigwait(&signals, &sig);
            // Held while the signal is handled, so serving cannot turn true between the test and
            // the action. A stop request finds the server either not yet serving or serving, with
            // nothing in between.
            std::lock_guard lock(startMutex);
            if (sig == SIGHUP) {
                // Reopens the journal (logrotate moved it); while starting there is none yet.
                if (serving) {
                    server::NotifyReloading();
                    srv.ReopenJournal();
                    server::NotifyReloaded();
                }
                // Leaves the scope of the lock as well, so the mutex is free again while the
                // thread waits for the next signal.
                continue;
            }
            // Before serving, SIGUSR1 is the wake-up from endWaiter after a demo run or a failed
            // start, and just this thread ends. A stop signal ends the process without running
            // destructors, with the usual status for it: 128 + 15 = 143 for SIGTERM, 128 + 2 = 130
            // for SIGINT.
            if (!serving) {
                if (sig == SIGUSR1) return;
                // Still starting (or generating): nothing is served yet, stop at once.
                std::_Exit(128 + sig);
            }
            // SIGUSR1 here normally comes from endWaiter, after Run has returned, so there is no
            // stop left to announce.
            if (sig != SIGUSR1) {
                server::NotifyStopping();
                // A database that does not answer holds no thread past the stop.
                server::sql::AbortPostgresWaits();
            }
            srv.Stop();
            return;
        }
    });
    // Needed on each path out of main once the waiter runs, because destroying a std::thread that
    // is still joinable terminates the program.
    const auto endWaiter = [&] {
        // The waiter may already have returned after a stop signal. Its handle stays valid until
        // join, and a signal sent before it reaches sigwait stays pending, so the wake-up is not
        // lost.
        pthread_kill(waiter.native_handle(), SIGUSR1);  // ends the waiter when it was not needed
        waiter.join();
    };

    if (generateDemo) {
        int rc = 0;
        try {
            // This bool hides the outer pg, which holds the PostgreSQL options.
            const bool pg = server::sql::IsPostgresAddress(options.store);
            // A PostgreSQL address is no path, so only a SQLite store gets the file check. The
            // host database is a file in both cases.
            if (!pg) server::CheckPlainFile(options.store, "o armazenamento");
            server::CheckPlainFile(hostDb, "o banco do host");
            // Must come before GenerateDemo, which writes to the store. Its exception ends in
            // status 1 with the store left as it was.
            if (!replaceStore) server::RefuseStoreWithData(options.store);
            server::GenerateDemo(options.store, hostDb, seed);
            // A PostgreSQL address can carry a password, so it is printed through
            // SafePostgresAddress and not as given.
            std::cout << "demo store " << (pg ? server::sql::SafePostgresAddress(options.store) : options.store)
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
        // serving is still false here, so the waiter returns on the wake-up without calling Stop.
        endWaiter();
        return 1;
    }
    {
        // Up to this point a stop signal ends the process at once. From here on it goes through
        // srv.Stop() instead.
        std::lock_guard lock(startMutex);
        serving = true;
    }
    std::cout << "listening on " << srv.Address() << std::endl;
    if (srv.HealthPort() > 0) std::cout << "health on 127.0.0.1:" << srv.HealthPort() << std::endl;
    // The listener is open and the store checked (Start): ready for systemd.
    server::NotifyReady("listening on " + srv.Address());
    srv.Run();
    // Covers a Run that returned without a signal. After a stop signal the waiter calls Stop too,
    // so Stop has to bear being called more than once.
    srv.Stop();
    endWaiter();
    // Asked only after serving has ended and the waiter is joined. An empty text means nothing was
    // lost and the exit is normal.
    if (const auto lost = srv.StoreLost(); !lost.empty()) {
        // What was written after the loss never reached the store served.
        std::cerr << "apurfat-server: encerrado com erro: " << lost << "\n";
        return 2;
    }
    return 0;
}
