// Built when libpq is not installed: the store is SQLite only.
#include "server/Postgres.h"

namespace server::sql {

bool PostgresAvailable() { return false; }

namespace {
PostgresOptions gOptions;
}

void SetPostgresOptions(const PostgresOptions& options) { gOptions = options; }
PostgresOptions GetPostgresOptions() { return gOptions; }
void AbortPostgresWaits() {}

std::unique_ptr<Connection> OpenPostgres(const std::string&)
{
    throw Error("este servidor foi compilado sem suporte a PostgreSQL (instale libpq-dev e compile novamente)", 0);
}

}  // namespace server::sql
