#pragma once
// The host's settings value and the host values read from it.
//
// A process has one settings value. It starts as the built-in defaults; a
// front end replaces it before it loads a module:
//
//     host::InstallSettings(host::ParseHostArguments(argc, argv).settings);
//
// Precedence, lowest first: built-in defaults, every `--settings FILE` (in
// the order given), every `--set KEY=VALUE` (in the order given). Keys
// compare exactly. Unknown keys are kept as they are, so that a front end may
// read its own keys from the same value.
//
// Known keys:
//
// | Key              | Meaning                                   | Default        |
// |------------------|-------------------------------------------|----------------|
// | FiliProc         | processing branch                         | "0001"         |
// | FiliProcFat      | billing branch                            | "0001"         |
// | ModuFili         | "S": the host fixes the branch, "N": not  | "N"            |
// | DataProc         | processing date, dd/mm/yyyy               | (none: today)  |
// | DataProc.BRANCH  | processing date of one branch             | (none)         |
// | WebURL           | server host, or HOST[:PORT],... in order  | "127.0.0.1"    |
// | WebSpread        | "S": start at a random server of WebURL,  | "S"            |
// |                  | "N": always at its first                  |                |
// | WebPort          | application server port                   | "8211"         |
// | HostDatabase     | SQLite file holding the FILIAL table      | "host.db"      |
// | ModuleDir        | where front ends load modules from        | "" (their own) |
// | CallTimeoutMs    | time limit of one server call             | "30000"        |
// | ConnectTimeoutMs | time limit of connecting to the server    | "5000"         |
// | WebTls           | "S": TLS to the server, "N": plain TCP    | "N"            |
// | WebCaFile        | CA of the server's certificate (PEM)      | "" (system's)  |
// | WebCertFile      | client certificate (PEM), with its key    | "" (none)      |
// | WebKeyFile       | the client certificate's key (PEM)        | "" (none)      |
// | WebTokenFile     | file with the shared token (mode 0600)    | "" (none)      |
//
// A server beyond loopback takes only TLS clients with credentials: a client
// certificate (WebCertFile and WebKeyFile) or the token (WebTokenFile). The
// server's certificate must be signed by WebCaFile's CA and name WebURL.
//
// The values of ModuFili, WebTls, WebSpread, WebPort, CallTimeoutMs, ConnectTimeoutMs and of every DataProc key
// are checked whenever a value is set, so a bad file or `--set` fails at
// start-up with a clear tk::Exception and never later inside an action.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/Value.h"

namespace host {

/// Keys and text values. Copyable; the process's own value is installed with
/// InstallSettings.
class Settings {
public:
    /// The built-in defaults of the table above.
    static Settings Defaults();

    /// Reads a settings file: UTF-8 text, one KEY=VALUE per line; blanks
    /// around key and value are dropped; empty lines and lines whose first
    /// non-blank character is '#' are skipped; a leading byte-order mark and
    /// CR line ends are accepted. A file that cannot be read, or a line
    /// without '=' or with an empty key, raises tk::Exception naming the file
    /// and line; nothing of a file that fails is kept.
    void LoadFile(const std::string& path);

    /// Sets one key; raises tk::Exception when a known key gets a bad value.
    void Set(const std::string& key, const std::string& value);
    /// "KEY=VALUE", as given to --set.
    void SetAssignment(std::string_view assignment);

    std::optional<std::string> Find(std::string_view key) const;
    /// The value, or `fallback` when the key is not set.
    std::string Get(std::string_view key, std::string_view fallback = {}) const;
    bool Has(std::string_view key) const { return Find(key).has_value(); }

    const std::map<std::string, std::string, std::less<>>& Values() const { return values_; }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

/// One settings source of a command line, in the order given.
struct SettingsSource {
    enum class Kind { File, Assignment };
    Kind kind;
    std::string text;  ///< the file path, or "KEY=VALUE"
};

/// Builds the settings value from the defaults and the sources: every file
/// first, then every assignment, each group in the order given.
Settings BuildSettings(const std::vector<SettingsSource>& sources);

struct HostArguments {
    Settings settings;
    /// The arguments that are not host options, argv[0] included, in order.
    std::vector<std::string> remaining;
    /// The settings file found by FindSettingsFile and read, when the
    /// command line named none (empty otherwise); a front end says so.
    std::string foundFile;
};

/// Where a front end looks for its settings when no `--settings` is given:
/// $XDG_CONFIG_HOME/apurfat/host.settings (XDG_CONFIG_HOME defaults to
/// ~/.config), then /etc/apurfat/host.settings. The first that exists, or
/// empty.
std::string FindSettingsFile();

/// Takes `--settings FILE`, `--settings=FILE`, `--set KEY=VALUE` and
/// `--set=KEY=VALUE` out of a command line and builds the settings value
/// from them (without any `--settings`, from FindSettingsFile's file first).
/// An option without its value raises tk::Exception.
HostArguments ParseHostArguments(int argc, const char* const* argv);
HostArguments ParseHostArguments(const std::vector<std::string>& arguments);

/// The process's settings value (the defaults until a front end installs
/// its own).
const Settings& CurrentSettings();
void InstallSettings(Settings settings);
/// Sets one key of the process's value (checked as by Settings::Set).
void SetSetting(const std::string& key, const std::string& value);

/// Replaces keys of the process's settings for a scope and restores the
/// whole previous value on every path; for tests and scripted sessions.
///
///     host::SettingsOverride fixed({{"ModuFili", "S"}, {"FiliProcFat", "0002"}});
class SettingsOverride {
public:
    SettingsOverride(std::initializer_list<std::pair<std::string, std::string>> values)
        : SettingsOverride(std::vector<std::pair<std::string, std::string>>(values)) {}
    explicit SettingsOverride(const std::vector<std::pair<std::string, std::string>>& values);
    ~SettingsOverride();
    SettingsOverride(const SettingsOverride&) = delete;
    SettingsOverride& operator=(const SettingsOverride&) = delete;

private:
    Settings previous_;
};

// Host values, read from the process's settings at every call.

/// The session's processing branch.
std::string FiliProc();
/// The session's billing branch (what the branch box starts with).
std::string FiliProcFat();
/// True when the host fixes the session's branch (ModuFili "S").
bool ModuFili();
/// The processing date of a branch: DataProc.BRANCH, else DataProc, else
/// today's date from the wall clock (the only use of the clock). Date only,
/// no time of day.
wire::TDateTime DataProc(const std::string& branch);
std::string WebURL();
int WebPort();
std::string HostDatabase();
std::string ModuleDir();
int CallTimeoutMs();
int ConnectTimeoutMs();
bool WebTls();
bool WebSpread();
std::string WebCaFile();
std::string WebCertFile();
std::string WebKeyFile();
std::string WebTokenFile();

}  // namespace host
