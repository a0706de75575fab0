#pragma once
// The report's rows read from the server's SQLite store, read-only.

#include <string>

#include "report/Report.h"

struct sqlite3;
struct sqlite3_stmt;

namespace report {

class SqliteSource : public Source {
public:
    /// Opens the store read-only (it is never created nor migrated here).
    /// Throws Error when the file is missing, is no store, or has a schema
    /// newer than this program knows.
    explicit SqliteSource(const std::string& path);
    SqliteSource(const SqliteSource&) = delete;
    SqliteSource& operator=(const SqliteSource&) = delete;
    ~SqliteSource() override;

    void Read(const Filter& filter, RowSink& sink) override;

    /// The statement Read runs for `filter`, and its bound values in order,
    /// so that a benchmark can time the store's own query of the same rows.
    static std::string QueryText(const Filter& filter);
    sqlite3* Handle() const { return db_; }
    /// Binds the filter's values to a statement prepared from QueryText.
    static void BindFilter(sqlite3_stmt* st, const Filter& filter);

private:
    sqlite3* db_ = nullptr;
};

}  // namespace report
