#pragma once
// The demo data: a host database with the FILIAL table and a server store,
// made together from one seed so that every path of the screen shows.

#include <cstdint>
#include <string>

namespace server {

inline constexpr std::uint64_t kDefaultDemoSeed = 17400;

/// Days since 30/12/1899 of a calendar date.
double DemoDate(int year, unsigned month, unsigned day);

/// Replaces both files with the demo data. Throws on failure.
void GenerateDemo(const std::string& storePath, const std::string& hostDbPath, std::uint64_t seed = kDefaultDemoSeed);

/// Creates (or replaces) a host database holding only the FILIAL table.
void CreateHostDatabase(const std::string& hostDbPath);

}  // namespace server
