#include "server/Store.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>

#include "server/Pool.h"
#include "server/Postgres.h"
#include "server/Sqlite.h"

namespace server {

namespace {

// Migration n brings the schema from version n-1 to n, on each engine (the
// same tables, indexes and constraints; only the types and the numbering of
// insertion order differ). Never edit a migration that has shipped; add the
// next one.
struct Migration {
    const char* sqlite;
    const char* postgres;  ///< nullptr: the SQLite text serves both
};

const Migration kMigrations[] = {
    // 1: the first schema.
    {R"sql(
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
     // Codes compare and sort byte by byte ("C"), as in SQLite; dates are
     // day numbers, money integer cents; the insertion order of control
     // records comes from a sequence, so concurrent servers never take the
     // same one.
     R"sql(
CREATE TABLE filial_fatur (
    cdfilial TEXT COLLATE "C" PRIMARY KEY
);
CREATE TABLE param_filial (
    cdfilial   TEXT COLLATE "C" PRIMARY KEY,
    cdempratac TEXT COLLATE "C" NOT NULL
);
CREATE TABLE produto (
    cdproduto       TEXT COLLATE "C" PRIMARY KEY,
    nmproduto       TEXT COLLATE "C" NOT NULL,
    idparametrizado TEXT COLLATE "C" NOT NULL CHECK (idparametrizado IN ('S', 'N'))
);
CREATE TABLE cliente (
    cdcliente    TEXT COLLATE "C" PRIMARY KEY,
    cdfilial     TEXT COLLATE "C" NOT NULL,
    nrinsjurclie TEXT COLLATE "C" NOT NULL,
    nmrazsocclie TEXT COLLATE "C" NOT NULL,
    idtpijurclie TEXT COLLATE "C" NOT NULL,
    idclienprin  TEXT COLLATE "C" NOT NULL CHECK (idclienprin IN ('S', 'N'))
);
CREATE INDEX cliente_filial ON cliente (cdfilial, cdcliente);
CREATE TABLE servico_cliente (
    cdcliente TEXT COLLATE "C" NOT NULL REFERENCES cliente (cdcliente),
    cdproduto TEXT COLLATE "C" NOT NULL REFERENCES produto (cdproduto),
    PRIMARY KEY (cdcliente, cdproduto)
);
CREATE INDEX servico_produto ON servico_cliente (cdproduto, cdcliente);
CREATE TABLE sequencia (
    nmsequencia TEXT COLLATE "C" PRIMARY KEY,
    nrultimo    BIGINT NOT NULL
);
CREATE TABLE nr_apuracfat (
    nrapuracfat TEXT COLLATE "C" PRIMARY KEY,
    cdfiliproc  TEXT COLLATE "C" NOT NULL,
    dtreserva   TEXT COLLATE "C" NOT NULL
);
CREATE TABLE lanc_nfaf (
    cdfiliproc TEXT COLLATE "C" NOT NULL,
    idtipo     BIGINT NOT NULL,
    nrlancnfaf TEXT COLLATE "C" NOT NULL,
    dtreserva  TEXT COLLATE "C" NOT NULL,
    PRIMARY KEY (cdfiliproc, idtipo, nrlancnfaf)
);
CREATE TABLE ctrl_apurfat (
    nrapuracfat  TEXT COLLATE "C" PRIMARY KEY REFERENCES nr_apuracfat (nrapuracfat),
    cdfilial     TEXT COLLATE "C" NOT NULL,
    cdcliente    TEXT COLLATE "C" NOT NULL,
    cdfilialtela TEXT COLLATE "C" NOT NULL,
    dtiniapurac  DOUBLE PRECISION,
    dtfimapurac  DOUBLE PRECISION,
    idbloqueado  TEXT COLLATE "C" NOT NULL DEFAULT 'N' CHECK (idbloqueado IN ('S', 'N')),
    nrordem      BIGINT NOT NULL UNIQUE
);
CREATE UNIQUE INDEX ctrl_aberto ON ctrl_apurfat (cdcliente, cdfilialtela) WHERE idbloqueado = 'N';
CREATE INDEX ctrl_cliente ON ctrl_apurfat (cdcliente, cdfilialtela, nrordem);
CREATE TABLE nota_fiscal (
    cdfilirece   TEXT COLLATE "C" NOT NULL,
    nrlanctonf   TEXT COLLATE "C" NOT NULL,
    cdfilial     TEXT COLLATE "C" NOT NULL,
    cdempratac   TEXT COLLATE "C" NOT NULL,
    dtentrsaid   DOUBLE PRECISION NOT NULL,
    dtemissao    DOUBLE PRECISION NOT NULL,
    cdserieentr  TEXT COLLATE "C" NOT NULL,
    nrnotafisc   TEXT COLLATE "C" NOT NULL,
    vrnotafisc   BIGINT NOT NULL,
    idtpijurforn TEXT COLLATE "C" NOT NULL,
    nrinsjurforn TEXT COLLATE "C" NOT NULL DEFAULT '',
    nmrazsocforn TEXT COLLATE "C" NOT NULL,
    cdfiliapfatu TEXT COLLATE "C" NOT NULL DEFAULT '',
    nrapfatutnf  TEXT COLLATE "C" NOT NULL DEFAULT '',
    nrmrdpapur   TEXT COLLATE "C" NOT NULL DEFAULT '',
    PRIMARY KEY (cdfilirece, nrlanctonf)
);
CREATE INDEX nota_periodo ON nota_fiscal (cdfilial, cdempratac, dtentrsaid);
CREATE INDEX nota_apuracao ON nota_fiscal (nrapfatutnf);
CREATE TABLE apuracao (
    nrapuracao     BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    nrapuracfat    TEXT COLLATE "C" NOT NULL UNIQUE REFERENCES ctrl_apurfat (nrapuracfat),
    idtipo         TEXT COLLATE "C" NOT NULL CHECK (idtipo IN ('GM', 'GD')),
    cdcliente      TEXT COLLATE "C" NOT NULL,
    cdfilial       TEXT COLLATE "C" NOT NULL,
    cdfiliproc     TEXT COLLATE "C" NOT NULL,
    dtiniapurac    DOUBLE PRECISION NOT NULL,
    dtfimapurac    DOUBLE PRECISION NOT NULL,
    nrlancnfaf     TEXT COLLATE "C" NOT NULL DEFAULT '',
    idselecionadas TEXT COLLATE "C" NOT NULL DEFAULT '',
    qtnotas        BIGINT NOT NULL,
    vrnotas        BIGINT NOT NULL,
    vrtaxa         BIGINT NOT NULL,
    vrpercentual   BIGINT NOT NULL,
    vrtotal        BIGINT NOT NULL,
    dtcalculo      TEXT COLLATE "C" NOT NULL
);
CREATE INDEX apuracao_cliente ON apuracao (cdcliente, cdfilial, nrapuracao);
CREATE SEQUENCE ctrl_nrordem;
)sql"},
    // 2: the client list of a branch is read from one covering index, in
    // code order, without visiting the table (it replaces cliente_filial).
    {R"sql(
CREATE INDEX cliente_lista ON cliente (cdfilial, cdcliente, nrinsjurclie, nmrazsocclie, idtpijurclie, idclienprin);
DROP INDEX cliente_filial;
)sql", nullptr},
    // 3: the check that an invoice-entry number is unused seeks the
    // calculations of the processing branch by that number; the invoices a
    // period's preparation may still attach (unattached, with a supplier's
    // registration) are indexed apart, so preparing a period reads only them.
    {R"sql(
CREATE INDEX apuracao_lancamento ON apuracao (cdfiliproc, nrlancnfaf);
CREATE INDEX nota_livre ON nota_fiscal (cdfilial, cdempratac, dtentrsaid) WHERE nrapfatutnf = '' AND nrinsjurforn <> '';
)sql", nullptr},
    // 4: the report of the calculations reads the control records in its
    // own order (screen branch, period, client, number) from an index.
    {R"sql(
CREATE INDEX ctrl_relatorio ON ctrl_apurfat (cdfilialtela, dtiniapurac, dtfimapurac, cdcliente, nrapuracfat);
)sql", nullptr},
    // 5: a client's earlier calculations (one row each, read on every branch
    // load) come from one covering index, in number order, without visiting
    // the table that grows with the history; it replaces apuracao_cliente.
    {R"sql(
CREATE INDEX apuracao_historico ON apuracao (cdcliente, cdfilial, nrapuracao, dtiniapurac);
DROP INDEX apuracao_cliente;
)sql", nullptr},
    // 6: on PostgreSQL each counter becomes a sequence of its own, drawn
    // without a row lock held until commit (numbers stay unique and
    // increasing per counter; a draw whose transaction failed leaves a gap).
    // A counter's sequence is named after its name's digest and created on
    // its first draw (apurfat_proximo); the counters already drawn continue
    // after the highest number they gave out. The table sequencia stays as
    // it was at the migration. SQLite keeps drawing from the table.
    {"SELECT 1;", R"sql(
CREATE FUNCTION apurfat_proximo(nome TEXT) RETURNS BIGINT LANGUAGE plpgsql AS $$
DECLARE
    seq TEXT := 'nr_' || md5(nome);
BEGIN
    IF to_regclass(seq) IS NULL THEN
        BEGIN
            EXECUTE format('CREATE SEQUENCE IF NOT EXISTS %I', seq);
        EXCEPTION WHEN duplicate_table OR unique_violation THEN
            NULL;  -- a concurrent first draw made it
        END;
    END IF;
    RETURN nextval(seq::regclass);
END $$;
DO $$
DECLARE
    r RECORD;
    used BIGINT;
BEGIN
    FOR r IN SELECT nmsequencia, nrultimo FROM sequencia LOOP
        IF r.nmsequencia = 'APURFAT' THEN
            SELECT MAX(nrapuracfat::BIGINT) INTO used FROM nr_apuracfat WHERE nrapuracfat ~ '^[0-9]{1,18}$';
        ELSE
            SELECT MAX(nrlancnfaf::BIGINT) INTO used FROM lanc_nfaf
             WHERE r.nmsequencia = 'LANCNFAF/' || cdfiliproc || '/' || idtipo AND nrlancnfaf ~ '^[0-9]{1,18}$';
        END IF;
        EXECUTE format('CREATE SEQUENCE %I START WITH %s', 'nr_' || md5(r.nmsequencia),
                       GREATEST(r.nrultimo, COALESCE(used, 0)) + 1);
    END LOOP;
END $$;
)sql"},
};

// The lock every server takes to migrate a PostgreSQL store: one key for
// this schema, held until the migration's transaction ends.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(174001900)";

// The tables (and sequence) of the store on PostgreSQL, for Erase.
constexpr const char* kPgDropAll =
    "DROP TABLE IF EXISTS apuracao, nota_fiscal, ctrl_apurfat, lanc_nfaf, nr_apuracfat, sequencia,"
    " servico_cliente, cliente, produto, param_filial, filial_fatur, esquema_versao CASCADE;"
    " DROP SEQUENCE IF EXISTS ctrl_nrordem;"
    " DROP FUNCTION IF EXISTS apurfat_proximo(TEXT);"
    " DO $$ DECLARE s RECORD; BEGIN"
    "  FOR s IN SELECT c.relname FROM pg_class c WHERE c.relkind = 'S' AND c.relname ~ '^nr_[0-9a-f]{32}$'"
    "   AND c.relnamespace = current_schema()::regnamespace LOOP"
    "   EXECUTE format('DROP SEQUENCE %I', s.relname);"
    "  END LOOP; END $$";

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

// Creating: a missing store file is made with mode 0600 before SQLite
// opens it. Otherwise the file must be there: a store removed under the
// server is never made anew, empty, by the next connection.
const std::string& Prepared(const std::string& path, StoreOpen mode)
{
    CheckPlainFile(path, "o armazenamento");
    if (mode == StoreOpen::Create) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) ::close(fd);
    } else if (struct stat st{}; ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        throw StoreMissing("o armazenamento " + path + " não existe");
    }
    return path;
}

std::unique_ptr<sql::Connection> Connect(const std::string& address, StoreOpen mode)
{
    if (sql::IsPostgresAddress(address)) return sql::OpenPostgres(address);
    auto db = std::make_unique<sql::Database>(Prepared(address, mode), mode == StoreOpen::Create);
    sqlite3_busy_timeout(db->Handle(), 10'000);
    return db;
}

}  // namespace

bool RemoveStaleSharedMemory(const std::string& path)
{
    const std::string shm = path + "-shm";
    struct stat st{};
    if (::lstat(shm.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::access(shm.c_str(), R_OK | W_OK) == 0) return false;  // this process can use it
    const std::string todo = "; dê ao usuário do servidor permissão de leitura e escrita nele, ou pare o processo "
                             "que o usa e remova-o";
    const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("o arquivo " + shm + " do armazenamento não pode ser lido nem gravado por este "
                                 "servidor (" + std::strerror(errno) + ")" + todo);
    // Every connection to a store in WAL mode holds a lock on it.
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const int rc = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (rc != 0 || lock.l_type != F_UNLCK)
        throw std::runtime_error("o arquivo " + shm + " do armazenamento não pode ser gravado por este servidor e está "
                                 "em uso" + (rc == 0 ? " pelo processo " + std::to_string(lock.l_pid) : std::string()) +
                                 todo);
    if (::unlink(shm.c_str()) != 0)
        throw std::runtime_error("o arquivo " + shm + " do armazenamento não pode ser gravado por este servidor nem "
                                 "removido (" + std::strerror(errno) + ")" + todo);
    return true;
}

void CheckPlainFile(const std::string& path, const std::string& what)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error(what + " " + path + " não é um arquivo comum (FIFO, dispositivo ou diretório)");
}

Store::Store(const std::string& address, StoreOpen mode) : address_(address), conn_(Connect(address, mode))
{
    dialect_ = conn_->Kind();
    try {
        if (conn_->Kind() == sql::Dialect::Sqlite) {
            writeMutex_ = MutexFor(address);
            // An empty file is not made a store here, not even in WAL mode.
            if (mode == StoreOpen::Existing && SchemaVersion() == 0)
                throw StoreMissing("o armazenamento " + address_ + " está vazio (não tem o esquema do servidor)");
            conn_->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
        }
        Migrate(mode);
    } catch (const sql::Error& e) {
        // A damaged page read on the way in (the schema's, say) is damage, not
        // a file of another kind.
        if (conn_->Kind() == sql::Dialect::Sqlite && (e.Code() & 0xff) == SQLITE_CORRUPT)
            throw sql::Error("o armazenamento " + address_ + " está corrompido (" + e.what() +
                                 "); restaure uma cópia de segurança",
                             e.Code(), e.GetKind());
        throw sql::Error("o armazenamento " + Describe() + " não pôde ser aberto: " + e.what(), e.Code(), e.GetKind());
    }
}

void Store::Verify()
{
    if (conn_->Kind() != sql::Dialect::Sqlite) return;  // PostgreSQL checks its own pages
    std::string problems;
    try {
        sql::Statement st(*conn_, "PRAGMA quick_check(5)");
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
        throw std::runtime_error("o armazenamento " + address_ + " está corrompido (" + problems +
                                 "); restaure uma cópia de segurança");
}

void Store::RequireWritable()
{
    if (conn_->Kind() == sql::Dialect::Postgres) {
        sql::Statement st(*conn_, "SELECT current_setting('transaction_read_only')");
        if (st.Step() && st.Text(0) == "on")
            throw std::runtime_error("o armazenamento " + Describe() +
                                     " só pode ser lido (servidor PostgreSQL em espera, ou "
                                     "default_transaction_read_only); sirva um banco que aceite gravações");
        return;
    }
    try {
        // A write of the header, rolled back: what every change needs.
        WriteTransaction tx(*this);
        conn_->Exec(("PRAGMA user_version=" + std::to_string(SchemaVersion())).c_str());
    } catch (const sql::Error& e) {
        const int primary = e.Code() & 0xff;
        if (primary == SQLITE_BUSY) return;  // another process writing: it can be written, then
        if (primary != SQLITE_READONLY && primary != SQLITE_PERM && primary != SQLITE_CANTOPEN &&
            primary != SQLITE_AUTH)
            throw;
        const passwd* user = ::getpwuid(::geteuid());
        const std::string who = user ? user->pw_name : std::to_string(::geteuid());
        const std::string dir = std::filesystem::path(address_).parent_path().string();
        throw std::runtime_error("o armazenamento " + address_ + " não pode ser gravado por este servidor (usuário " + who +
                                 "): " + e.what() + "; dê ao usuário " + who + " permissão de escrita no arquivo, nos " +
                                 "arquivos " + address_ + "-wal e " + address_ + "-shm (quando existem) e no diretório " +
                                 (dir.empty() ? std::string(".") : dir) + ", ou sirva uma cópia gravável");
    }
}

Store::Store(std::shared_ptr<ConnectionPool> pool, const std::string& address)
    : address_(address), pool_(std::move(pool)), dialect_(sql::Dialect::Postgres)
{
}

Store::~Store() { Release(); }

void Store::Borrow()
{
    if (!pool_) throw sql::Error("o armazenamento não tem conexão", 0);
    conn_ = pool_->Acquire();
}

void Store::Release() noexcept
{
    if (pool_ && conn_) pool_->Release(std::move(conn_));
}

std::string Store::Describe() const
{
    return dialect_ == sql::Dialect::Postgres ? sql::SafePostgresAddress(address_) : address_;
}

int Store::SchemaVersion()
{
    if (dialect_ == sql::Dialect::Sqlite) {
        sql::Statement st(Db(), "PRAGMA user_version");
        st.Step();
        return static_cast<int>(st.Int(0));
    }
    {
        sql::Statement exists(Db(), "SELECT to_regclass('esquema_versao') IS NOT NULL");
        exists.Step();
        if (exists.Int(0) == 0) return 0;
    }
    sql::Statement st(Db(), "SELECT COALESCE(MAX(versao), 0) FROM esquema_versao");
    st.Step();
    return static_cast<int>(st.Int(0));
}

// The version is read first without any lock: a store already up to date
// (every connection but the first) is opened without waiting for a writer
// that holds it. Only a due migration takes the lock (SQLite: the write
// lock; PostgreSQL: an advisory lock, so that servers starting together on
// an empty database migrate it once), and reads the version again under it,
// since another connection may have migrated in between.
void Store::Migrate(StoreOpen mode)
{
    static_assert(std::size(kMigrations) == kSchemaVersion);
    const int found = CheckedVersion();
    if (found == kSchemaVersion) return;
    if (found == 0 && mode == StoreOpen::Existing)
        throw StoreMissing("o armazenamento " + Describe() + " está vazio (não tem o esquema do servidor)");
    const bool pg = conn_->Kind() == sql::Dialect::Postgres;
    WriteTransaction tx(*this, sql::Connection::TxMode::Schema);
    if (pg) {
        conn_->Exec(kMigrationLock);
        conn_->Exec("CREATE TABLE IF NOT EXISTS esquema_versao (versao INTEGER PRIMARY KEY,"
                    " dtaplicada TIMESTAMPTZ NOT NULL DEFAULT now())");
    }
    const int current = CheckedVersion();
    if (current == kSchemaVersion) return;
    if (current == 0 && mode == StoreOpen::Existing)  // emptied meanwhile
        throw StoreMissing("o armazenamento " + Describe() + " está vazio (não tem o esquema do servidor)");
    created_ = current == 0;
    for (int v = current; v < kSchemaVersion; ++v) {
        const auto& m = kMigrations[v];
        conn_->Exec(pg && m.postgres ? m.postgres : m.sqlite);
        if (pg) sql::Statement(*conn_, "INSERT INTO esquema_versao (versao) VALUES (?1)").Bind(1, v + 1).Run();
    }
    // user_version takes no bound parameter; the value is our own constant.
    if (!pg) conn_->Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    tx.Commit();
}

int Store::CheckedVersion()
{
    const int current = SchemaVersion();
    if (current > kSchemaVersion)
        throw sql::Error("o banco " + Describe() + " tem versão " + std::to_string(current) +
                             ", mais nova que a deste servidor (" + std::to_string(kSchemaVersion) + ")",
                         0);
    return current;
}

void Store::Erase(const std::string& address)
{
    if (!sql::IsPostgresAddress(address)) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(address + suffix);
        return;
    }
    auto conn = sql::OpenPostgres(address);
    conn->Begin(sql::Connection::TxMode::Schema);
    conn->Exec(kMigrationLock);
    conn->Exec(kPgDropAll);
    conn->Commit();
}

StoreWatch::StoreWatch(const std::string& spec) : path_(spec), file_(!sql::IsPostgresAddress(spec))
{
    if (!file_) return;
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0)
        throw std::runtime_error("o armazenamento " + path_ + " não pôde ser examinado: " + std::strerror(errno));
    dev_ = st.st_dev;
    ino_ = st.st_ino;
}

bool StoreWatch::Check()
{
    if (lost_.load()) return false;
    if (!file_) return true;
    struct stat st{};
    std::string why;
    if (::stat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT) return true;  // not a sign of removal (e.g. out of memory)
        why = "foi removido";
    } else if (st.st_dev != dev_ || st.st_ino != ino_) {
        why = "foi substituído por outro arquivo";
    } else {
        return true;
    }
    MarkLost("o armazenamento " + path_ + " " + why + " enquanto o servidor o usava");
    return false;
}

void StoreWatch::MarkLost(const std::string& what)
{
    std::lock_guard lock(mutex_);
    if (lost_.load()) return;
    reason_ = what + "; gravações recusadas desde então. Restaure o armazenamento (ou uma cópia de segurança) e "
                     "reinicie o servidor";
    lost_.store(true);
    std::cerr << "apurfat-server: " << reason_ << "\n";
}

std::string StoreWatch::Reason() const
{
    std::lock_guard lock(mutex_);
    return reason_;
}

const char* StoreWatch::ClerkMessage()
{
    return "O armazenamento do servidor foi removido ou substituído enquanto estava em uso; operações que alteram "
           "dados estão suspensas. Avise o suporte.";
}

WriteTransaction::WriteTransaction(Store& store, sql::Connection::TxMode mode) : store_(store)
{
    if (auto* m = store.WriteMutex()) lock_ = std::unique_lock(*m);
    store_.Db().Begin(mode);
    open_ = true;
}

WriteTransaction::~WriteTransaction()
{
    if (open_) store_.Db().Rollback();
}

void WriteTransaction::Commit()
{
    store_.Db().Commit();
    open_ = false;
}

ReadTransaction::ReadTransaction(Store& store) : store_(store) { store_.Db().Begin(sql::Connection::TxMode::Read); }

ReadTransaction::~ReadTransaction()
{
    try {
        store_.Db().Commit();
    } catch (...) {
    }
}

}  // namespace server
