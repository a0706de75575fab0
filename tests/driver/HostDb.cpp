/*
 * Builds the test SQLite file from nothing: the old file goes, then one SQL script creates the
 * FILIAL table from the shared table definition and inserts its two rows.
 */
#include "HostDb.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

#include "wire/HostTables.h"

namespace drivertest {

void WriteHostDatabase(const std::string& path)
{
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // sqlite3_open can hand back a handle even when it fails, and that handle still has to be
        // closed.
        sqlite3_close(db);
        throw std::runtime_error("cannot create the host database " + path);
    }
    char* error = nullptr;
    const std::string sql = wire::FilialTable().CreateSql() +
                            ";"
                            "INSERT INTO FILIAL VALUES ('0001', 'Matriz São Paulo', '01', '110042490114');"
                            "INSERT INTO FILIAL VALUES ('0002', 'Filial Campinas', '01', '244516283110');";
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // Copied before sqlite3_free releases the text.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot fill the host database " + path + ": " + message);
}

}  // namespace drivertest
