/*
 * Holds the host's key/value settings and builds the process's single value from defaults, files
 * and command-line assignments. Parsing a command line collects its sources and merges them into a
 * fresh value; nothing process-wide changes until that value is installed. Files, assignments and
 * single-key changes all store through Set, which validates known keys first, so the typed getters
 * at the end can convert without reporting errors. Those getters read the process's value afresh
 * at each call, so an installed value or a scoped override shows at the next read.
 */
#include "host/Settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/Consiste.h"
#include "toolkit/DateTime.h"
#include "toolkit/Exceptions.h"

namespace host {

namespace {

// The result is a view into the caller's text, so it must not outlive it. Blanks inside the text
// stay.
std::string_view TrimBlanks(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Accepts only text that is a decimal integer from end to end: "8211" gives 8211, while "8211x", "
// 8211", "+8211" and values too large for long give nullopt.
std::optional<long> ParseInteger(std::string_view text)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Known keys get their values checked when they are set, so a bad value
// fails at start-up, not in the middle of an action.
void CheckValue(const std::string& key, const std::string& value)
{
    const auto bad = [&](const char* expected) {
        throw tk::Exception("configuração " + key + "='" + value + "': " + expected);
    };
    // Keys that match no branch of this chain pass unchecked, which lets front ends keep keys of
    // their own.
    if (key == "ModuFili" || key == "WebTls" || key == "WebSpread") {
        if (value != "S" && value != "N")
            bad("esperado S ou N");
    } else if (key == "WebPort") {
        const auto port = ParseInteger(value);
        if (!port || *port < 1 || *port > 65535)
            bad("esperado um número de porta de 1 a 65535");
    } else if (key == "CallTimeoutMs" || key == "ConnectTimeoutMs") {
        const auto ms = ParseInteger(value);
        // The upper limit is one day, 86400000 ms, which fits an int, so the casts in the timeout
        // getters lose nothing.
        if (!ms || *ms < 1 || *ms > 24L * 60 * 60 * 1000)
            bad("esperado um número de milissegundos");
    } else if (key == "DataProc" || key.starts_with("DataProc.")) {
        // An empty date is valid and makes DataProc return today's date.
        if (!value.empty() && !TryStrToDate(value))
            bad("esperada uma data dd/mm/aaaa");
    }
}

Settings& ProcessSettings()
{
    // Built on first use, so a read before any InstallSettings sees the defaults.
    static Settings settings = Settings::Defaults();
    return settings;
}

}  // namespace

Settings Settings::Defaults()
{
    Settings s;
    // These bypass CheckValue, so a new default must itself be a valid value. DataProc has no
    // entry here, which leaves it unset.
    s.values_ = {
        {"FiliProc", "0001"},      {"FiliProcFat", "0001"},  {"ModuFili", "N"},
        {"WebURL", "127.0.0.1"},   {"WebPort", "8211"},      {"HostDatabase", "host.db"},
        {"ModuleDir", ""},         {"CallTimeoutMs", "30000"}, {"ConnectTimeoutMs", "5000"},
        {"WebTls", "N"},           {"WebCaFile", ""},        {"WebCertFile", ""},
        {"WebKeyFile", ""},        {"WebTokenFile", ""},
        {"WebSpread", "S"},
    };
    return s;
}

void Settings::LoadFile(const std::string& path)
{
    // A FIFO or device would block the start or never end: refused before it is opened.
    struct stat st{};
    // A path that stat cannot reach passes this test and is reported by the failed open below.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw tk::Exception("arquivo de configurações '" + path + "' não é um arquivo comum");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw tk::Exception("arquivo de configurações '" + path + "' não pôde ser lido");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // Left in place, the mark would become part of the first key, which would then be stored as an
    // unknown key without any error.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);

    // Everything is checked before anything is kept.
    Settings loaded = *this;
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so the number in a message matches the line in an
        // editor.
        ++lineNo;
        // Trimming also removes the CR that getline leaves on CRLF files.
        const std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        const auto where = "arquivo de configurações '" + path + "', linha " + std::to_string(lineNo) + ": ";
        // Only the first '=' separates, so a value may contain more of them: "A=b=c" sets A to
        // "b=c".
        const auto eq = trimmed.find('=');
        if (eq == std::string_view::npos)
            throw tk::Exception(where + "esperado CHAVE=VALOR");
        const std::string key(TrimBlanks(trimmed.substr(0, eq)));
        if (key.empty())
            throw tk::Exception(where + "chave vazia");
        try {
            loaded.Set(key, std::string(TrimBlanks(trimmed.substr(eq + 1))));
        } catch (const tk::Exception& e) {
            throw tk::Exception(where + e.what());
        }
    }
    *this = std::move(loaded);
}

void Settings::Set(const std::string& key, const std::string& value)
{
    // Checking first means a rejected value leaves the previous one in place.
    CheckValue(key, value);
    values_[key] = value;
}

void Settings::SetAssignment(std::string_view assignment)
{
    const auto eq = assignment.find('=');
    // Without '=', eq is npos and substr takes the whole text, so the key can be cut before the
    // test below.
    const std::string key(TrimBlanks(assignment.substr(0, eq)));
    if (eq == std::string_view::npos || key.empty())
        throw tk::Exception("--set '" + std::string(assignment) + "': esperado CHAVE=VALOR");
    Set(key, std::string(TrimBlanks(assignment.substr(eq + 1))));
}

// Returns a copy, and tells an unset key (nullopt) from one set to an empty text.
std::optional<std::string> Settings::Find(std::string_view key) const
{
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

// The fallback serves only an absent key; a key set to empty returns empty.
std::string Settings::Get(std::string_view key, std::string_view fallback) const
{
    const auto it = values_.find(key);
    return it == values_.end() ? std::string(fallback) : it->second;
}

// Two passes make assignments win wherever they stand: "--set WebPort=9000 --settings F" gives
// 9000 even if F says 8000. Within a kind, the later source wins.
Settings BuildSettings(const std::vector<SettingsSource>& sources)
{
    Settings settings = Settings::Defaults();
    for (const auto& source : sources)
        if (source.kind == SettingsSource::Kind::File)
            settings.LoadFile(source.text);
    for (const auto& source : sources)
        if (source.kind == SettingsSource::Kind::Assignment)
            settings.SetAssignment(source.text);
    return settings;
}

std::string FindSettingsFile()
{
    std::vector<std::string> candidates;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME; an absolute one replaces ~/.config,
    // which is then not tried.
    if (xdg && *xdg == '/')
        candidates.push_back(std::string(xdg) + "/apurfat/host.settings");
    else if (home && *home)
        candidates.push_back(std::string(home) + "/.config/apurfat/host.settings");
    candidates.emplace_back("/etc/apurfat/host.settings");
    for (const auto& path : candidates) {
        struct stat st{};
        // Tests existence only: a file that exists but cannot be read is still chosen, and
        // LoadFile then raises instead of moving on to the next candidate.
        if (::stat(path.c_str(), &st) == 0)
            return path;
    }
    return {};
}

HostArguments ParseHostArguments(const std::vector<std::string>& arguments)
{
    HostArguments result;
    std::vector<SettingsSource> sources;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        const auto option = [&](std::string_view name, SettingsSource::Kind kind) {
            const std::string prefix = std::string(name) + "=";
            if (arg == name) {
                if (i + 1 >= arguments.size())
                    throw tk::Exception(std::string(name) + " precisa de um valor");
                // Advancing i consumes the value, so it does not reach the remaining arguments. It
                // is taken as it stands, even when it looks like an option.
                sources.push_back({kind, arguments[++i]});
                return true;
            }
            if (arg.starts_with(prefix)) {
                sources.push_back({kind, arg.substr(prefix.size())});
                return true;
            }
            return false;
        };
        // Index 0 is the program name and is kept whatever it says.
        if (i > 0 && (option("--settings", SettingsSource::Kind::File) ||
                      option("--set", SettingsSource::Kind::Assignment)))
            continue;
        result.remaining.push_back(arg);
    }
    const bool anyFile = std::any_of(sources.begin(), sources.end(),
                                     [](const SettingsSource& s) { return s.kind == SettingsSource::Kind::File; });
    // A command line with only --set options still gets the found file, beneath its assignments.
    if (!anyFile) {
        result.foundFile = FindSettingsFile();
        if (!result.foundFile.empty())
            sources.insert(sources.begin(), {SettingsSource::Kind::File, result.foundFile});
    }
    result.settings = BuildSettings(sources);
    return result;
}

HostArguments ParseHostArguments(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    // A null entry becomes an empty string, so the positions of the others hold.
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    return ParseHostArguments(arguments);
}

const Settings& CurrentSettings() { return ProcessSettings(); }

void InstallSettings(Settings settings) { ProcessSettings() = std::move(settings); }

void SetSetting(const std::string& key, const std::string& value) { ProcessSettings().Set(key, value); }

SettingsOverride::SettingsOverride(const std::vector<std::pair<std::string, std::string>>& values)
    : previous_(ProcessSettings())
{
    // Changes go to a copy, so a bad value throws with the process's settings untouched; the
    // destructor does not run in that case.
    Settings changed = previous_;
    for (const auto& [key, value] : values)
        changed.Set(key, value);
    ProcessSettings() = std::move(changed);
}

// Puts back the whole value, so SetSetting changes made during the scope are lost too. Nested
// overrides must end in reverse order.
SettingsOverride::~SettingsOverride() { ProcessSettings() = std::move(previous_); }

std::string FiliProc() { return CurrentSettings().Get("FiliProc"); }
std::string FiliProcFat() { return CurrentSettings().Get("FiliProcFat"); }
bool ModuFili() { return CurrentSettings().Get("ModuFili") == "S"; }

wire::TDateTime DataProc(const std::string& branch)
{
    const Settings& s = CurrentSettings();
    // A branch key that is set but empty does not fall back to DataProc: with DataProc=01/02/2024
    // and an empty DataProc.0002, branch 0002 gets today and the other branches without their own
    // key get 01/02/2024.
    auto text = s.Find("DataProc." + branch);
    if (!text)
        text = s.Find("DataProc");
    if (text && !text->empty())
        return *TryStrToDate(*text);  // checked when it was set
    return tk::Today();
}

std::string WebURL() { return CurrentSettings().Get("WebURL"); }
// Gives 0, which CheckValue never accepts as a port, when the installed value has no WebPort key.
int WebPort() { return static_cast<int>(ParseInteger(CurrentSettings().Get("WebPort", "0")).value_or(0)); }
std::string HostDatabase() { return CurrentSettings().Get("HostDatabase"); }
std::string ModuleDir() { return CurrentSettings().Get("ModuleDir"); }
bool WebTls() { return CurrentSettings().Get("WebTls") == "S"; }
bool WebSpread() { return CurrentSettings().Get("WebSpread") == "S"; }
std::string WebCaFile() { return CurrentSettings().Get("WebCaFile"); }
std::string WebCertFile() { return CurrentSettings().Get("WebCertFile"); }
std::string WebKeyFile() { return CurrentSettings().Get("WebKeyFile"); }
std::string WebTokenFile() { return CurrentSettings().Get("WebTokenFile"); }
int ConnectTimeoutMs()
{
    return static_cast<int>(ParseInteger(CurrentSettings().Get("ConnectTimeoutMs", "5000")).value_or(5000));
}

int CallTimeoutMs() { return static_cast<int>(ParseInteger(CurrentSettings().Get("CallTimeoutMs", "30000")).value_or(30000)); }

}  // namespace host
