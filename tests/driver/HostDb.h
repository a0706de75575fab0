#pragma once
// The small host database of the driver tests: the FILIAL table with two
// branches.

#include <string>

namespace drivertest {

/// Writes the database file afresh (an existing file is replaced). Raises
/// std::runtime_error naming the file when it cannot be written.
void WriteHostDatabase(const std::string& path);

}  // namespace drivertest
