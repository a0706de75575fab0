#pragma once
// The report's rows read through the server's store layer, on either engine
// (a SQLite file or a PostgreSQL database): what a server serves on its
// operator's port. Read-only; the store is opened (and migrated) as the
// server opens it, on a connection of its own, opened again after a failure.

#include <memory>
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

    void Read(const Filter& filter, RowSink& sink) override;

private:
    std::string address_;
    std::unique_ptr<server::Store> store_;
};

}  // namespace report
