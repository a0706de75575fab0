#pragma once
// What a store holds, asked before anything would replace it: the demo
// generator refuses a store with data unless told to replace it.

#include <optional>
#include <string>

namespace server {

/// A short description of the data the store at `spec` holds ("123 linhas em
/// cliente, …"), or nothing for a store that is missing, empty, or holds
/// only its schema. A SQLite file that is not a database counts as data.
/// Reads only; throws std::runtime_error when the store cannot be read.
std::optional<std::string> DataHeld(const std::string& spec);

/// Throws std::runtime_error, saying what the store holds and that nothing
/// was removed, when DataHeld finds data.
void RefuseStoreWithData(const std::string& spec);

}  // namespace server
