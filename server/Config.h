#pragma once
// The server's configuration file: every option of its command line, one
//
//     KEY = VALUE
//
// a line, KEY the option's long name without its dashes ("store",
// "journal-max-bytes"); a flag takes true or false; blanks around key and
// value are dropped, a value may be put in double quotes, and empty lines
// and lines starting with '#' are skipped. An option given on the command
// line wins over the file.

#include <CLI/CLI.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace server {

/// Where the server looks for its file when --config is not given.
inline constexpr const char* kDefaultConfigFile = "/etc/apurfat/server.conf";

/// A file that cannot be read or a line that is wrong; the message names the
/// file, the line and the key.
class ConfigError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Sets every option of `app` (already parsed from the command line) that
/// the command line did not give from the file at `path`, as if given there.
/// Throws ConfigError.
void ApplyConfigFile(CLI::App& app, const std::string& path);

/// The file --config names (`given`, when the command line has --config;
/// "" reads none), else kDefaultConfigFile when it exists, applied as by
/// ApplyConfigFile; the path read, or nothing.
std::optional<std::string> ApplyConfiguration(CLI::App& app, const std::string& given);

}  // namespace server
