#pragma once
// The PostgreSQL engine behind the store's SQL layer (server/Sql.h), over
// libpq: one connection to a database named by a connection URI
// ("postgresql://user@host:port/db?..."), or by the standard PG* environment
// variables alone ("postgresql:").
//
// Statements are prepared once per connection (their ?N parameters become
// $N); values always travel as bound parameters. A write transaction is
// SERIALIZABLE, so two servers can never interleave a read-then-write check:
// what PostgreSQL refuses to serialise comes back as Error::Kind::Conflict,
// to be run again. A lost connection is Error::Kind::Unavailable (nothing was
// committed), or InDoubt when it went during COMMIT; the next transaction, or
// statement outside one, connects again. No wait for the database is longer
// than PostgresOptions::timeoutMs: a database that does not answer
// (a partition, a proxy that stops forwarding) is Error::Kind::NoAnswer.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/Sql.h"

namespace server::sql {

/// Whether `address` names a PostgreSQL store ("postgresql:..." or "postgres:...").
bool IsPostgresAddress(std::string_view address);
/// The store address as it may be shown or logged: a password in it is left out.
std::string SafePostgresAddress(std::string_view address);
/// Whether the address carries a password (which `ps` would show).
bool PostgresAddressHasPassword(std::string_view address);
/// Overwrites a password in the address with '*', in place (same length:
/// for the program's own arguments, which `ps` shows).
void HidePostgresPassword(char* address);
/// Whether this program was built with PostgreSQL support.
bool PostgresAvailable();
/// How the server's connections to PostgreSQL behave; set once at start,
/// before the first connection.
struct PostgresOptions {
    /// The longest wait for the database: connecting, and each answer. Also
    /// tcp_user_timeout, and (a little less) statement_timeout and
    /// lock_timeout of every transaction.
    int timeoutMs = 5000;
    /// A pooler in transaction mode (PgBouncer) stands in front: statements
    /// are sent unnamed, never kept prepared past their transaction.
    bool transactionPooler = false;
};
void SetPostgresOptions(const PostgresOptions& options);
PostgresOptions GetPostgresOptions();
/// Ends every wait for the database at once (they fail as NoAnswer), for a
/// process that is stopping; for good.
void AbortPostgresWaits();

/// Connects. Throws Error (Unavailable when the database cannot be reached;
/// Failure when this program has no PostgreSQL support).
std::unique_ptr<Connection> OpenPostgres(const std::string& address);

/// Turns ?N parameters into PostgreSQL's $N (outside quotes and comments);
/// `used[N-1]` tells whether the text names ?N (a parameter bound but not
/// named still needs a type).
std::string PostgresText(std::string_view text, std::vector<bool>& used);

}  // namespace server::sql
