#pragma once
// The report's rows from the server's store, on either engine: what a
// server serves on its operator's port. A SQLite file is read through the
// server's store layer (opened, and migrated, as the server opens it); a
// PostgreSQL database through PostgresSource (a cursor, a batch of rows at
// a time). Read-only, on a connection of its own, opened again after a
// failure.

#include <memory>
#include <mutex>
#include <string>

#include "report/Report.h"

namespace server {
class Store;
}

namespace report {

class StoreSource : public Source {
public:
    /// `address` as the server's --store. Nothing is opened before the first Read.
    explicit StoreSource(std::string address);
    ~StoreSource() override;

    /// One report at a time on the connection: requests that come together
    /// (the operator's port may serve several at once) wait for each other.
    void Read(const Filter& filter, RowSink& sink) override;

private:
    std::mutex mutex_;
    std::string address_;
    std::unique_ptr<server::Store> store_;
    std::unique_ptr<Source> postgres_;
};

}  // namespace report
