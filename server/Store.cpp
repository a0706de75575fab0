#include "server/Store.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace server {

namespace {

// Migration n brings the schema from version n-1 to n. Never edit a
// migration that has shipped; add the next one.
const char* const kMigrations[] = {
    // 1: the first schema.
    R"sql(
CREATE TABLE filial_fatur (
    cdfilial TEXT PRIMARY KEY
);
CREATE TABLE param_filial (
    cdfilial   TEXT PRIMARY KEY,
    cdempratac TEXT NOT NULL
);
CREATE TABLE produto (
    cdproduto       TEXT PRIMARY KEY,
    nmproduto       TEXT NOT NULL,
    idparametrizado TEXT NOT NULL CHECK (idparametrizado IN ('S', 'N'))
);
CREATE TABLE cliente (
    cdcliente    TEXT PRIMARY KEY,
    cdfilial     TEXT NOT NULL,
    nrinsjurclie TEXT NOT NULL,
    nmrazsocclie TEXT NOT NULL,
    idtpijurclie TEXT NOT NULL,
    idclienprin  TEXT NOT NULL CHECK (idclienprin IN ('S', 'N'))
);
CREATE INDEX cliente_filial ON cliente (cdfilial, cdcliente);
CREATE TABLE servico_cliente (
    cdcliente TEXT NOT NULL REFERENCES cliente (cdcliente),
    cdproduto TEXT NOT NULL REFERENCES produto (cdproduto),
    PRIMARY KEY (cdcliente, cdproduto)
);
CREATE INDEX servico_produto ON servico_cliente (cdproduto, cdcliente);
CREATE TABLE sequencia (
    nmsequencia TEXT PRIMARY KEY,
    nrultimo    INTEGER NOT NULL
);
CREATE TABLE nr_apuracfat (
    nrapuracfat TEXT PRIMARY KEY,
    cdfiliproc  TEXT NOT NULL,
    dtreserva   TEXT NOT NULL
);
CREATE TABLE lanc_nfaf (
    cdfiliproc TEXT NOT NULL,
    idtipo     INTEGER NOT NULL,
    nrlancnfaf TEXT NOT NULL,
    dtreserva  TEXT NOT NULL,
    PRIMARY KEY (cdfiliproc, idtipo, nrlancnfaf)
);
CREATE TABLE ctrl_apurfat (
    nrapuracfat  TEXT PRIMARY KEY REFERENCES nr_apuracfat (nrapuracfat),
    cdfilial     TEXT NOT NULL,
    cdcliente    TEXT NOT NULL,
    cdfilialtela TEXT NOT NULL,
    dtiniapurac  REAL,
    dtfimapurac  REAL,
    idbloqueado  TEXT NOT NULL DEFAULT 'N' CHECK (idbloqueado IN ('S', 'N')),
    nrordem      INTEGER NOT NULL UNIQUE
);
CREATE UNIQUE INDEX ctrl_aberto ON ctrl_apurfat (cdcliente, cdfilialtela) WHERE idbloqueado = 'N';
CREATE INDEX ctrl_cliente ON ctrl_apurfat (cdcliente, cdfilialtela, nrordem);
CREATE TABLE nota_fiscal (
    cdfilirece   TEXT NOT NULL,
    nrlanctonf   TEXT NOT NULL,
    cdfilial     TEXT NOT NULL,
    cdempratac   TEXT NOT NULL,
    dtentrsaid   REAL NOT NULL,
    dtemissao    REAL NOT NULL,
    cdserieentr  TEXT NOT NULL,
    nrnotafisc   TEXT NOT NULL,
    vrnotafisc   INTEGER NOT NULL,
    idtpijurforn TEXT NOT NULL,
    nrinsjurforn TEXT NOT NULL DEFAULT '',
    nmrazsocforn TEXT NOT NULL,
    cdfiliapfatu TEXT NOT NULL DEFAULT '',
    nrapfatutnf  TEXT NOT NULL DEFAULT '',
    nrmrdpapur   TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (cdfilirece, nrlanctonf)
);
CREATE INDEX nota_periodo ON nota_fiscal (cdfilial, cdempratac, dtentrsaid);
CREATE INDEX nota_apuracao ON nota_fiscal (nrapfatutnf);
CREATE TABLE apuracao (
    nrapuracao     INTEGER PRIMARY KEY,
    nrapuracfat    TEXT NOT NULL UNIQUE REFERENCES ctrl_apurfat (nrapuracfat),
    idtipo         TEXT NOT NULL CHECK (idtipo IN ('GM', 'GD')),
    cdcliente      TEXT NOT NULL,
    cdfilial       TEXT NOT NULL,
    cdfiliproc     TEXT NOT NULL,
    dtiniapurac    REAL NOT NULL,
    dtfimapurac    REAL NOT NULL,
    nrlancnfaf     TEXT NOT NULL DEFAULT '',
    idselecionadas TEXT NOT NULL DEFAULT '',
    qtnotas        INTEGER NOT NULL,
    vrnotas        INTEGER NOT NULL,
    vrtaxa         INTEGER NOT NULL,
    vrpercentual   INTEGER NOT NULL,
    vrtotal        INTEGER NOT NULL,
    dtcalculo      TEXT NOT NULL
);
CREATE INDEX apuracao_cliente ON apuracao (cdcliente, cdfilial, nrapuracao);
)sql",
    // 2: the client list of a branch is read from one covering index, in
    // code order, without visiting the table (it replaces cliente_filial).
    R"sql(
CREATE INDEX cliente_lista ON cliente (cdfilial, cdcliente, nrinsjurclie, nmrazsocclie, idtpijurclie, idclienprin);
DROP INDEX cliente_filial;
)sql",
    // 3: the check that an invoice-entry number is unused seeks the
    // calculations of the processing branch by that number; the invoices a
    // period's preparation may still attach (unattached, with a supplier's
    // registration) are indexed apart, so preparing a period reads only them.
    R"sql(
CREATE INDEX apuracao_lancamento ON apuracao (cdfiliproc, nrlancnfaf);
CREATE INDEX nota_livre ON nota_fiscal (cdfilial, cdempratac, dtentrsaid) WHERE nrapfatutnf = '' AND nrinsjurforn <> '';
)sql",
    // 4: the report of the calculations reads the control records in its
    // own order (screen branch, period, client, number) from an index.
    R"sql(
CREATE INDEX ctrl_relatorio ON ctrl_apurfat (cdfilialtela, dtiniapurac, dtfimapurac, cdcliente, nrapuracfat);
)sql",
};

std::shared_ptr<std::mutex> MutexFor(const std::string& path)
{
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::error_code ec;
    auto key = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) key = path;
    std::lock_guard lock(registryMutex);
    auto& slot = registry[key];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    return m;
}

// Creates a missing store file with mode 0600 before SQLite opens it.
const std::string& Prepared(const std::string& path)
{
    CheckPlainFile(path, "o armazenamento");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    return path;
}

}  // namespace

void CheckPlainFile(const std::string& path, const std::string& what)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error(what + " " + path + " não é um arquivo comum (FIFO, dispositivo ou diretório)");
}

Store::Store(const std::string& path) : path_(path), db_(Prepared(path)), writeMutex_(MutexFor(path))
{
    sqlite3_busy_timeout(db_.Handle(), 10'000);
    try {
        db_.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
        Migrate();
    } catch (const sql::Error& e) {
        throw sql::Error("o armazenamento " + path_ + " não pôde ser aberto: " + e.what(), e.Code());
    }
}

void Store::Verify()
{
    std::string problems;
    try {
        sql::Statement st(db_, "PRAGMA quick_check(5)");
        while (st.Step()) {
            const std::string line = st.Text(0);
            if (line == "ok") continue;
            if (!problems.empty()) problems += "; ";
            problems += line;
        }
    } catch (const sql::Error& e) {
        problems = e.what();
    }
    if (!problems.empty())
        throw std::runtime_error("o armazenamento " + path_ + " está corrompido (" + problems +
                                 "); restaure uma cópia de segurança");
}

int Store::SchemaVersion()
{
    sql::Statement st(db_, "PRAGMA user_version");
    st.Step();
    return static_cast<int>(st.Int(0));
}

// The version is read first without any lock: a store already up to date
// (every connection but the first) is opened without waiting for a writer
// that holds it. Only a due migration takes the write lock, and reads the
// version again under it, since another connection may have migrated in
// between.
void Store::Migrate()
{
    static_assert(std::size(kMigrations) == kSchemaVersion);
    if (CheckedVersion() == kSchemaVersion) return;
    WriteTransaction tx(*this);
    const int current = CheckedVersion();
    if (current == kSchemaVersion) return;
    for (int v = current; v < kSchemaVersion; ++v) db_.Exec(kMigrations[v]);
    // user_version takes no bound parameter; the value is our own constant.
    db_.Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    tx.Commit();
}

int Store::CheckedVersion()
{
    const int current = SchemaVersion();
    if (current > kSchemaVersion)
        throw sql::Error("o banco " + path_ + " tem versão " + std::to_string(current) +
                             ", mais nova que a deste servidor (" + std::to_string(kSchemaVersion) + ")",
                         0);
    return current;
}

WriteTransaction::WriteTransaction(Store& store) : lock_(store.WriteMutex()), store_(store)
{
    sql::Statement(store_.Db(), "BEGIN IMMEDIATE").Run();
    open_ = true;
}

WriteTransaction::~WriteTransaction()
{
    if (open_) {
        try {
            sql::Statement(store_.Db(), "ROLLBACK").Run();
        } catch (...) {
        }
    }
}

void WriteTransaction::Commit()
{
    sql::Statement(store_.Db(), "COMMIT").Run();
    open_ = false;
}

ReadTransaction::ReadTransaction(Store& store) : store_(store) { sql::Statement(store_.Db(), "BEGIN").Run(); }

ReadTransaction::~ReadTransaction()
{
    try {
        sql::Statement(store_.Db(), "COMMIT").Run();
    } catch (...) {
    }
}

}  // namespace server
