/*
 * Builds the demo data in two SQLite files: a host database with the branch table, and a server
 * store. One random generator, started from the caller's seed, feeds both, so the order of draws
 * is part of the result: an added, removed or moved draw changes what is drawn after it. The
 * store's basic tables are filled by plain inserts in one transaction. Once that is committed, the
 * business object adds records and calculations for the clients remembered in a list. A business
 * call that reports failure ends the run with an exception.
 */
#include "server/DemoData.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "server/ApurFat.h"
#include "server/Sqlite.h"
#include "server/Store.h"
#include "wire/HostTables.h"

namespace server {

namespace {

// splitmix64: the same seed gives the same data on every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next()
    {
        // Unsigned arithmetic wraps at 2^64, and the sequence depends on it. The state moves by a
        // fixed step, and the shifts and multiplications scramble a copy of it.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be positive, since zero would divide by zero.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    // Spends one draw per digit, so the length asked for also moves the sequence. Leading zeros
    // can occur, which is why the result is text.
    std::string Digits(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + Below(10));
        return s;
    }

private:
    std::uint64_t state_;
};

struct DemoBranch {
    const char* code;
    const char* name;
    bool billing;
    const char* cdEmprAtac;
    int clients;
    bool histories;  ///< clients with records and calculations
    int invoices;
};

// The rows differ on purpose: 0004 has clients but no billing and no invoices, 0005 has billing
// but no clients, and only 0001 and 0002 go on to records and calculations.
const DemoBranch kBranches[] = {
    {"0001", "Matriz São Paulo", true, "01", 160, true, 40},
    {"0002", "Filial Campinas", true, "02", 90, true, 40},
    {"0003", "Filial Santos", true, "03", 50, false, 40},
    {"0004", "Filial Ribeirão Preto", false, "04", 20, false, 0},
    {"0005", "Filial Sorocaba", true, "05", 0, false, 0},
};

constexpr const char* kProc = "0001";

// The draws that index these name lists use literal sizes (10, 12, 4 and 8), so a change in a
// list's length needs the same change at each draw.
const char* const kNameFirst[] = {"Comercial", "Distribuidora", "Atacadão", "Mercantil", "Supermercado",
                                  "Empório",   "Armazém",       "Casa",     "Rede",      "Central"};
const char* const kNameSecond[] = {"Alvorada", "Bandeirantes", "Paulista", "Ipiranga", "Tietê",  "Primavera",
                                   "Horizonte", "Serra Azul",  "Boa Vista", "Aurora",  "Cruzeiro", "Jequitibá"};
const char* const kNameSuffix[] = {"Ltda", "S.A.", "Eireli", "ME"};
const char* const kPeople[] = {"João da Silva", "Maria Oliveira", "José Santos", "Ana Souza", "Carlos Pereira",
                               "Fernanda Lima", "Paulo Rodrigues", "Juliana Almeida"};

// SQLite keeps its journal and write-ahead log beside the database; one left behind could be
// applied to the new file of the same name. The empty suffix is the database itself, and a missing
// file is no error.
void RemoveDb(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
}

std::string Pad(int value, int width)
{
    // Zero-fills on the left and never shortens a longer number: Pad(7, 3) gives "007", Pad(1234,
    // 3) gives "1234".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

}  // namespace

double DemoDate(int y, unsigned m, unsigned d)
{
    using namespace std::chrono;
    // Both dates become whole day counts and are subtracted, so 1 January 1900 gives 2 and 1
    // October 2026 gives 46296.
    return static_cast<double>((sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / day{30}}).count());
}

void CreateHostDatabase(const std::string& hostDbPath)
{
    RemoveDb(hostDbPath);
    sql::Database db(hostDbPath);
    db.Exec(wire::FilialTable().CreateSql().c_str());
}

void GenerateDemo(const std::string& storePath, const std::string& hostDbPath, std::uint64_t seed)
{
    Rng rng(seed);
    CreateHostDatabase(hostDbPath);
    {
        sql::Database host(hostDbPath);
        host.Exec("BEGIN");
        sql::Statement ins(host, wire::FilialTable().InsertSql());
        for (const auto& b : kBranches) {
            ins.Bind(1, std::string_view(b.code)).Bind(2, std::string_view(b.name)).Bind(3, std::string_view("01"));
            ins.Bind(4, rng.Digits(12));
            ins.Run();
            // SQLite refuses new bindings on a statement that has run until it is reset, so each
            // insert below ends the same way.
            ins.Reset();
        }
        host.Exec("COMMIT");
    }

    Store::Erase(storePath);
    Store store(storePath, StoreOpen::Create);
    auto& db = store.Db();
    struct History {
        std::string client;
        std::string branch;
        bool principal;
        int kind;
    };
    // Filled while the clients are inserted and read only after the commit.
    std::vector<History> histories;
    {
        WriteTransaction tx(store);
        sql::Statement prod(db, "INSERT INTO produto (cdproduto, nmproduto, idparametrizado) VALUES (?1, ?2, ?3)");
        for (int p = 1; p <= 10; ++p) {
            prod.Bind(1, "P" + Pad(p, 3)).Bind(2, "Serviço de faturamento " + std::to_string(p));
            // P009 and P010 get "N", the other eight "S"; the service draws below rely on this
            // split.
            prod.Bind(3, std::string_view(p >= 9 ? "N" : "S")).Run();
            prod.Reset();
        }
        sql::Statement fatur(db, "INSERT INTO filial_fatur (cdfilial) VALUES (?1)");
        sql::Statement param(db, "INSERT INTO param_filial (cdfilial, cdempratac) VALUES (?1, ?2)");
        sql::Statement cli(db,
                           "INSERT INTO cliente (cdcliente, cdfilial, nrinsjurclie, nmrazsocclie, idtpijurclie, idclienprin)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        // The draws may give a client the same product twice; the repeat is skipped, so a client
        // can end up with fewer services than were drawn.
        sql::Statement serv(db, "INSERT INTO servico_cliente (cdcliente, cdproduto) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
        sql::Statement nota(db,
                            "INSERT INTO nota_fiscal (cdfilirece, nrlanctonf, cdfilial, cdempratac, dtentrsaid, dtemissao,"
                            " cdserieentr, nrnotafisc, vrnotafisc, idtpijurforn, nrinsjurforn, nmrazsocforn)"
                            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        // Runs on across branches: 0001 takes 1 to 40, 0002 takes 41 to 80 and 0003 takes 81 to
        // 120.
        int lancSeq = 0;
        for (const auto& b : kBranches) {
            const std::string code = b.code;
            if (b.billing) {
                fatur.Bind(1, code).Run();
                fatur.Reset();
            }
            param.Bind(1, code).Bind(2, std::string_view(b.cdEmprAtac)).Run();
            param.Reset();
            for (int i = 1; i <= b.clients; ++i) {
                // The branch code leads, so numbers can restart in each branch: client 17 of 0002
                // is "000200017".
                const std::string client = code + Pad(i, 5);
                const bool company = rng.Below(5) != 0;
                const bool principal = rng.Below(3) == 0;
                const bool unparam = rng.Below(8) == 0;
                // One draw per statement: the demo is the same whatever order
                // a compiler evaluates operands in (suffix, second, first).
                std::string name;
                if (company) {
                    const int suffix = rng.Below(4), second = rng.Below(12), first = rng.Below(10);
                    name = std::string(kNameFirst[first]) + " " + kNameSecond[second] + " " + kNameSuffix[suffix];
                } else {
                    name = kPeople[rng.Below(8)];
                }
                cli.Bind(1, client).Bind(2, code).Bind(3, rng.Digits(company ? 14 : 11)).Bind(4, name);
                cli.Bind(5, std::string_view(company ? "J" : "F")).Bind(6, std::string_view(principal ? "S" : "N")).Run();
                cli.Reset();
                const int services = 1 + rng.Below(3);
                for (int s = 0; s < services; ++s) {
                    serv.Bind(1, client).Bind(2, "P" + Pad(1 + rng.Below(8), 3)).Run();
                    serv.Reset();
                }
                // About one client in eight also gets P009 or P010, which the loop above never
                // picks.
                if (unparam) {
                    serv.Bind(1, client).Bind(2, "P" + Pad(9 + rng.Below(2), 3)).Run();
                    serv.Reset();
                }
                // The remainder spreads six kinds of history evenly: client 5 gets kind 5, client
                // 6 kind 0.
                if (b.histories) histories.push_back({client, code, principal, i % 6});
            }
            const double first = DemoDate(2026, 10, 1), last = DemoDate(2026, 12, 15);
            for (int n = 0; n < b.invoices; ++n) {
                // The + 1 makes the last day reachable: the range spans 75 days, so the draw is 0
                // to 75.
                const double entry = first + rng.Below(static_cast<int>(last - first) + 1);
                const bool company = rng.Below(3) != 0;
                const bool noRegistration = rng.Below(6) == 0;
                nota.Bind(1, code).Bind(2, Pad(++lancSeq, 10)).Bind(3, code).Bind(4, std::string_view(b.cdEmprAtac));
                // Issued 0 to 5 days before entry, so an invoice entered on 1 October may be dated
                // 26 September.
                nota.Bind(5, entry).Bind(6, entry - rng.Below(6));
                // Two draws in one chain keep their order because C++17 evaluates the first Bind
                // before the second one's arguments.
                nota.Bind(7, std::string_view(rng.Below(2) ? "1" : "U")).Bind(8, Pad(1000 + rng.Below(900000), 6));
                nota.Bind(9, static_cast<std::int64_t>(10000 + rng.Below(4990000)));
                nota.Bind(10, std::string_view(company ? "J" : "F"));
                // Without a registration no digits are drawn, and the sequence continues from an
                // earlier point.
                nota.Bind(11, noRegistration ? std::string() : rng.Digits(company ? 14 : 11));
                std::string supplier;
                if (company) {
                    // This first is a name index and hides the start date of the same name.
                    const int second = rng.Below(12), first = rng.Below(10);
                    supplier = std::string(kNameFirst[first]) + " " + kNameSecond[second] + " Fornecedora";
                } else {
                    supplier = kPeople[rng.Below(8)];
                }
                nota.Bind(12, supplier);
                nota.Run();
                nota.Reset();
            }
        }
        tx.Commit();
    }

    // Records and calculations go through the business itself, so the demo
    // holds nothing the server could not have made.
    RdmApurFatGM object(store);
    // A fixed clock keeps the time of the run out of what the object takes from Now.
    object.Now = [] { return std::string("2026-12-01T08:00:00.000Z"); };
    const auto fail = [](const wire::ServerResult& r) {
        if (!r.ok) throw std::runtime_error("dados de demonstração: " + r.message);
    };
    const auto record = [&](const History& h, double start, double end) {
        std::string nr = object.ProPrxApurFat(kProc);
        fail(object.ProInsertCtrlApurFat(kProc, nr, h.client, start, end, h.branch));
        return nr;
    };
    // The record comes first because both calculations need its number. The client's principal
    // flag picks the call, and only the GesMinte one needs an entry number and a flag.
    const auto calculate = [&](const History& h, double start, double end) {
        std::string nr = record(h, start, end);
        if (h.principal) {
            std::string lanc = object.ProPrxLancNFAF(kProc, 3), flag = "N";
            fail(object.ProApurac_GesMinte(h.branch, kProc, lanc, h.client, start, end, nr, flag));
        } else {
            fail(object.ProApurac_GesDireta(h.branch, h.client, start, end, nr));
        }
    };
    const double sep1 = DemoDate(2026, 9, 1), sep30 = DemoDate(2026, 9, 30);
    const double oct1 = DemoDate(2026, 10, 1), oct31 = DemoDate(2026, 10, 31);
    const double nov1 = DemoDate(2026, 11, 1), nov30 = DemoDate(2026, 11, 30);
    const double dec1 = DemoDate(2026, 12, 1), dec31 = DemoDate(2026, 12, 31);
    // Each client's periods are made oldest first. Client 5 of branch 0001, kind 5, gets September
    // and October calculated, then a November record left uncalculated.
    for (const auto& h : histories) {
        switch (h.kind) {
        case 0: break;                                  // no record yet
        case 1: record(h, dec1, dec31); break;          // an open record
        case 2: calculate(h, oct1, oct31); break;       // one calculation
        case 3: calculate(h, oct1, oct31); record(h, nov1, nov30); break;
        case 4: calculate(h, sep1, sep30); calculate(h, oct1, oct31); break;
        case 5: calculate(h, sep1, sep30); calculate(h, oct1, oct31); record(h, nov1, nov30); break;
        }
    }
}

}  // namespace server
