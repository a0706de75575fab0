#pragma once
// The tables of the host database (an SQLite file the host names by a
// setting) as the screen's queries read them. Whatever creates a host
// database (the demo generator, the fixtures, the benchmarks) creates it from
// here.
//
//   db.Exec(wire::FilialTable().CreateSql());
//   sql::Statement ins(db, wire::FilialTable().InsertSql());  // ?1 .. ?4, in column order

#include <span>
#include <string>
#include <string_view>

#include "wire/Value.h"

namespace wire {

struct TableColumn {
    std::string_view name;
    FieldKind kind;
    int size;        ///< characters for strings
    bool key;        ///< part of the primary key (never null)
};

struct TableSpec {
    std::string_view name;
    std::span<const TableColumn> columns;

    /// "CREATE TABLE NAME (COLUMN TYPE, ..., PRIMARY KEY)" in SQL both
    /// SQLite and PostgreSQL read.
    std::string CreateSql() const;
    /// "INSERT INTO NAME (COLUMN, ...) VALUES (?1, ...)", one parameter per
    /// column in order.
    std::string InsertSql() const;
};

/// FILIAL: the company's branches (CDFILIAL, NMFILIAL, CDEMPRESA, CDINSCESTA).
const TableSpec& FilialTable();

/// Every table of the host database.
std::span<const TableSpec> HostTables();

}  // namespace wire
