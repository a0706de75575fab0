/*
 * Holds the host database's tables as constant descriptions and spells SQL text from them.
 * CreateSql and InsertSql both walk a table's columns in their declared order, so the numbered
 * parameters of the INSERT line up with the columns of the CREATE TABLE. The specs are views over
 * static arrays, so callers may keep the references and spans handed out here.
 */
#include "wire/HostTables.h"

namespace wire {

namespace {

constexpr TableColumn kFilialColumns[] = {
    {"CDFILIAL", FieldKind::String, 4, true},
    {"NMFILIAL", FieldKind::String, 30, false},
    {"CDEMPRESA", FieldKind::String, 2, false},
    {"CDINSCESTA", FieldKind::String, 16, false},
};

// FilialTable() returns entry 0, so FILIAL has to stay first; further tables go after it.
constexpr TableSpec kTables[] = {{"FILIAL", kFilialColumns}};

std::string SqlType(const TableColumn& c)
{
    switch (c.kind) {
    case FieldKind::String:
        return "VARCHAR(" + std::to_string(c.size) + ")";
    case FieldKind::FixedString:
        return "CHAR(" + std::to_string(c.size) + ")";
    case FieldKind::DateTime:
    case FieldKind::Float:
        return "DOUBLE PRECISION";
    case FieldKind::Integer:
        return "BIGINT";
    case FieldKind::Boolean:
        return "BOOLEAN";
    }
    return "TEXT";
}

}  // namespace

std::string TableSpec::CreateSql() const
{
    std::string sql = "CREATE TABLE " + std::string(name) + " (";
    std::size_t keys = 0;
    // The keys are counted before any column is written because the count decides the form: a
    // single key is declared inline, several need a clause of their own at the end. FILIAL has
    // one, giving "CDFILIAL VARCHAR(4) NOT NULL PRIMARY KEY".
    for (const auto& c : columns) keys += c.key ? 1 : 0;
    bool first = true;
    for (const auto& c : columns) {
        if (!first) sql += ", ";
        first = false;
        sql += std::string(c.name) + " " + SqlType(c);
        if (c.key) sql += keys == 1 ? " NOT NULL PRIMARY KEY" : " NOT NULL";
    }
    if (keys > 1) {
        sql += ", PRIMARY KEY (";
        bool firstKey = true;
        for (const auto& c : columns)
            if (c.key) {
                if (!firstKey) sql += ", ";
                firstKey = false;
                sql += c.name;
            }
        sql += ")";
    }
    return sql + ")";
}

std::string TableSpec::InsertSql() const
{
    std::string names, params;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            names += ", ";
            params += ", ";
        }
        names += columns[i].name;
        // SQL parameters count from 1, so index 0 becomes ?1.
        params += "?" + std::to_string(i + 1);
    }
    return "INSERT INTO " + std::string(name) + " (" + names + ") VALUES (" + params + ")";
}

const TableSpec& FilialTable() { return kTables[0]; }

std::span<const TableSpec> HostTables() { return kTables; }

}  // namespace wire
