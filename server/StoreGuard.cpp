/*
 * Guards a store against being overwritten: it counts the rows in each table and throws when there
 * are any. DataHeld turns what it finds into a Portuguese phrase, and RefuseStoreWithData puts
 * that phrase in its error. Both only read, so the refusal must come before whatever erases the
 * store.
 */
#include "server/StoreGuard.h"

#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "server/Postgres.h"
#include "server/Sql.h"
#include "server/Sqlite.h"

namespace server {

namespace {

// A table name from the catalogue as an SQL identifier.
std::string Quoted(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
        // early.
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::optional<std::string> DataHeld(const std::string& spec)
{
    const bool pg = sql::IsPostgresAddress(spec);
    if (!pg) {
        struct stat st{};
        // A missing path or a zero-byte file is answered here, before any connection is opened.
        if (::stat(spec.c_str(), &st) != 0 || st.st_size == 0) return std::nullopt;
    }
    std::unique_ptr<sql::Connection> conn;
    std::vector<std::string> tables;
    try {
        // In LIKE a bare _ matches any character; escaped, it leaves out sqlite_sequence but still
        // lists a table named sqlitex.
        conn = pg ? sql::OpenPostgres(spec) : std::make_unique<sql::Database>(spec);
        // The schema's version table is written by every migration: no data.
        sql::Statement list(*conn, pg ? "SELECT tablename FROM pg_tables WHERE schemaname = current_schema()"
                                        " AND tablename <> 'esquema_versao' ORDER BY tablename"
                                      : "SELECT name FROM sqlite_master WHERE type = 'table'"
                                        " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
        while (list.Step()) tables.push_back(list.Text(0));
    } catch (const sql::Error& e) {
        if (pg) throw std::runtime_error("o armazenamento " + sql::SafePostgresAddress(spec) + " não pôde ser lido: " + e.what());
        // An unreadable SQLite file counts as held data, so the caller refuses it too; an
        // unreadable PostgreSQL database throws instead.
        return "um arquivo que não é um armazenamento (" + std::string(e.what()) + ")";
    }
    std::string held;
    int withRows = 0;
    for (const auto& table : tables) {
        // Outside the try block: a failure while counting reaches the caller as sql::Error.
        sql::Statement count(*conn, "SELECT COUNT(*) FROM " + Quoted(table));
        count.Step();
        const auto rows = count.Int(0);
        if (rows == 0) continue;
        // withRows goes on counting past the three tables named: with five filled tables, three
        // are listed and " e mais 2 tabelas" follows.
        if (++withRows <= 3) held += (held.empty() ? "" : ", ") + std::to_string(rows) + " linhas em " + table;
    }
    if (withRows == 0) return std::nullopt;
    if (withRows > 3) held += " e mais " + std::to_string(withRows - 3) + " tabelas";
    return held;
}

void RefuseStoreWithData(const std::string& spec)
{
    const auto held = DataHeld(spec);
    // A store whose tables are all empty passes, like a missing one.
    if (!held) return;
    const std::string name = sql::IsPostgresAddress(spec) ? sql::SafePostgresAddress(spec) : spec;
    throw std::runtime_error("o armazenamento " + name + " já contém dados (" + *held +
                             "); nada foi apagado. Para substituí-lo pela demonstração, repita com --replace-store");
}

}  // namespace server
