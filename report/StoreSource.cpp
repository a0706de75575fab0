/*
 * Serves report rows from the engine the address names: the choice is made once, at construction,
 * and a PostgreSQL read is passed on whole. For SQLite the first Read opens the store, later ones
 * reuse it, and each result column becomes a field of one reused Row, following the column order
 * of SqliteSource::QueryText. The mutex is held for the whole pass, so a sink must not start
 * another Read on the same object.
 */
#include "report/StoreSource.h"

#include "report/PostgresSource.h"
#include "report/SqliteSource.h"
#include "server/Postgres.h"
#include "server/Store.h"

namespace report {

StoreSource::StoreSource(std::string address) : address_(std::move(address))
{
    if (server::sql::IsPostgresAddress(address_)) postgres_ = std::make_unique<PostgresSource>(address_);
}

// Defined here because destroying the unique_ptr needs the complete server::Store, which the
// header only forward-declares.
StoreSource::~StoreSource() = default;

void StoreSource::Read(const Filter& filterArg, RowSink& sink)
{
    std::lock_guard lock(mutex_);
    if (postgres_) return postgres_->Read(filterArg, sink);
    const Filter f = Checked(filterArg);
    try {
        if (!store_) store_ = std::make_unique<server::Store>(address_);
        // The same statement as the file source's, bound the same way.
        server::sql::Statement st(store_->Db(), SqliteSource::QueryText(f));
        if (!f.branch.empty()) st.Bind(1, f.branch);
        if (!f.client.empty()) st.Bind(2, f.client);
        if (!f.control.empty()) st.Bind(3, f.control);
        // Bound under the same conditions under which QueryText writes ?4. The text compares with
        // "<", so 46000 is bound as 46001.0 and a start of 46000.5 still counts as day 46000.
        if (f.to != 0 && !f.onePeriod) st.Bind(4, f.to + 1.0);
        if (f.from != 0 && !f.onePeriod) st.Bind(5, static_cast<double>(f.from));
        if (f.onePeriod && f.periodStart) st.Bind(6, f.periodStart + 0.0);
        if (f.onePeriod && f.periodEnd) st.Bind(7, f.periodEnd + 0.0);
        Row row;
        while (st.Step()) {
            row.branch = st.TextView(0);
            row.client = st.TextView(1);
            row.clientName = st.TextView(2);
            row.control = st.TextView(3);
            // Stored dates are whole days; a fraction (a time of day) is dropped.
            const auto day = [&](int col) {
                const double v = st.Date(col);
                return v < 0 || v > 3e6 ? 0 : static_cast<int>(v);
            };
            row.start = day(4);
            row.end = day(5);
            row.recordOpen = st.TextView(6) != "S";
            row.calculated = st.Int(14) != 0;
            row.kind = st.IsNull(7) ? std::string_view() : st.TextView(7);
            row.processedAt = st.IsNull(8) ? std::string_view() : st.TextView(8);
            row.invoiceCount = st.IsNull(9) ? 0 : st.Int(9);
            row.invoiceCents = st.IsNull(10) ? 0 : st.Int(10);
            row.feeCents = st.IsNull(11) ? 0 : st.Int(11);
            row.percentCents = st.IsNull(12) ? 0 : st.Int(12);
            row.totalCents = st.IsNull(13) ? 0 : st.Int(13);
            sink.Take(row);
        }
    } catch (const server::sql::Error& e) {
        // The statement is local to the try block, so unwinding has already destroyed it when its
        // store goes.
        store_.reset();  // connect again at the next request
        throw Error(std::string("o armazenamento não pôde ser lido: ") + e.what());
    }
}

}  // namespace report
