/*
 * Chooses a configuration file and feeds its lines into the CLI11 options. The command line must
 * be parsed first, because an option that already has a result is left alone. Reading stops at the
 * first bad line with a ConfigError, and options set by earlier lines stay set.
 */
#include "server/Config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string_view>

namespace server {

namespace {

std::string_view Trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

void ApplyConfigFile(CLI::App& app, const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw ConfigError("configuration file " + path + " not found");
    // A directory may open as a stream yet give no lines, and would then pass for an empty file.
    if (!S_ISREG(st.st_mode)) throw ConfigError("configuration file " + path + " is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError("configuration file " + path + " cannot be read");

    std::set<std::string> seen;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string_view text = Trimmed(line);
        if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text = Trimmed(text.substr(3));
        if (text.empty() || text.front() == '#') continue;
        const std::string where = path + ", line " + std::to_string(number);
        // Only the first '=' splits: "a = b=c" gives key "a" and value "b=c".
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) throw ConfigError(where + ": expected KEY = VALUE");
        const std::string key(Trimmed(text.substr(0, eq)));
        std::string value(Trimmed(text.substr(eq + 1)));
        // Quotes go after trimming, so blanks inside them survive; a lone quote stays.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        const std::string at = where + ", key '" + key + "'";
        if (key.empty()) throw ConfigError(where + ": empty key");
        CLI::Option* option = key.starts_with("-") ? nullptr : app.get_option_no_throw("--" + key);
        if (!option || key == "config" || key == "help" || key == "version")
            throw ConfigError(at + ": no such option (apurfat-server --help lists them)");
        // Must precede the count() test: the first occurrence raises the count, so a repeat would
        // pass silently as given on the command line.
        if (!seen.insert(key).second) throw ConfigError(at + ": given twice");
        if (option->count() > 0) continue;  // the command line wins
        try {
            // Parsing is already over, so the callback is run by hand to convert and validate the
            // value.
            option->add_result(value);
            option->run_callback();
        } catch (const CLI::Error& e) {
            throw ConfigError(at + ": " + e.what());
        }
    }
}

std::optional<std::string> ApplyConfiguration(CLI::App& app, const std::string& given)
{
    std::string path = given;
    // An explicit empty --config still counts as given, so the default file is not tried.
    if (app.count("--config") == 0 && ::access(kDefaultConfigFile, F_OK) == 0) path = kDefaultConfigFile;
    if (path.empty()) return std::nullopt;
    ApplyConfigFile(app, path);
    return path;
}

}  // namespace server
