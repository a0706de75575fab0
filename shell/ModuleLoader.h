#pragma once
// Loads screen modules: shared libraries named lib<NAME>.so in the module
// directory, entered through their exported `IniProc`. A module stays loaded
// once loaded (its module state lives as long as the load).

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class ModuleLoader {
public:
    /// `moduleDir` is the only directory modules are loaded from.
    explicit ModuleLoader(std::string moduleDir);
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    const std::string& ModuleDir() const { return moduleDir_; }

    /// True for a plain module name: letters, digits, '_' and '-' only (no
    /// path separators, no dots), at most 64 characters.
    static bool ValidName(std::string_view name);
    /// The file a module name stands for, inside the module directory.
    std::string PathOf(std::string_view name) const;

    /// Loads the module when it is not loaded yet and calls its IniProc.
    /// Raises tk::Exception for a bad name, a missing or unloadable file, a
    /// module without IniProc; failures of IniProc itself propagate.
    void Open(const std::string& name);
    bool Loaded(const std::string& name) const { return handles_.count(name) > 0; }

    /// The module names present in the directory, sorted.
    std::vector<std::string> Available() const;

    /// Unloads every module. Every form a module created must be gone.
    void UnloadAll();

private:
    void* Load(const std::string& name);
    std::string moduleDir_;
    std::map<std::string, void*> handles_;
};

/// The module directory the settings name (ModuleDir), or `fallback` when
/// the setting is empty.
std::string ConfiguredModuleDir(const std::string& fallback);

}  // namespace shell
