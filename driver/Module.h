#pragma once
// Loading a screen module: only from the configured module directory, and
// only a module that exports the entry IniProc.

#include <optional>
#include <stdexcept>
#include <string>

namespace driver {

/// A module that may not or cannot be loaded; the message says why.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The module file to load. `moduleDir` is the configured module directory
/// (the ModuleDir setting, or the build's module directory when that is
/// empty). Without `requested` the module is "libkvb17400.so" in that
/// directory; a requested bare file name is looked up there too; a
/// requested path is accepted only when, with every link resolved, it names
/// a file directly inside that directory. Raises ModuleError otherwise, and
/// for a directory or file that does not exist.
std::string ResolveModulePath(const std::string& moduleDir, const std::optional<std::string>& requested);

/// A loaded module. The library stays loaded for the life of the process:
/// the forms it created run its code until the very end.
class Module {
public:
    using Entry = void (*)();

    /// dlopen and dlsym "IniProc"; raises ModuleError with the loader's
    /// message on failure.
    explicit Module(const std::string& path);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& Path() const { return path_; }
    /// The entry the shell calls to open the screen.
    Entry IniProc() const { return iniProc_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    Entry iniProc_ = nullptr;
};

/// The module directory built in at compile time (the build's modules
/// directory), used when the ModuleDir setting is empty.
std::string BuiltInModuleDir();

}  // namespace driver
