#pragma once
// The report's rows read straight from a PostgreSQL store, read-only: a
// connection of its own, one read-only transaction per report (so it may be
// a hot standby), the rows fetched from a cursor a batch at a time, so the
// report's memory does not grow with its rows. The store is never created
// nor migrated here; a store newer than the program is refused.

#include <string>

#include "report/Report.h"

struct pg_conn;

namespace report {

class PostgresSource : public Source {
public:
    /// Rows fetched from the cursor at a time.
    static constexpr int kBatch = 1000;

    /// `spec` as the server's --store ("postgresql://..."). Connects at the
    /// first Read, and again after a failure.
    explicit PostgresSource(std::string spec);
    PostgresSource(const PostgresSource&) = delete;
    PostgresSource& operator=(const PostgresSource&) = delete;
    ~PostgresSource() override;

    void Read(const Filter& filter, RowSink& sink) override;

    /// The plan PostgreSQL chooses for the cursor of `filter` (EXPLAIN's text).
    std::string Plan(const Filter& filter);

private:
    void Connect();
    void Drop();

    std::string spec_;
    pg_conn* conn_ = nullptr;
};

}  // namespace report
