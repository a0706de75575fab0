/*
 * Finds, loads and enters shared libraries by their plain module names. Open gets a handle from
 * Load, which either returns the one kept in handles_ or checks the name, the directory and the
 * file before calling dlopen. The handles stay in the map until UnloadAll, which the destructor
 * also runs, so the loader has to outlive all use of module code.
 */
#include "shell/ModuleLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "host/Settings.h"
#include "toolkit/Exceptions.h"

namespace shell {

namespace {
constexpr std::string_view kPrefix = "lib";
constexpr std::string_view kSuffix = ".so";
}  // namespace

ModuleLoader::ModuleLoader(std::string moduleDir) : moduleDir_(std::move(moduleDir)) {}

ModuleLoader::~ModuleLoader() { UnloadAll(); }

bool ModuleLoader::ValidName(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string ModuleLoader::PathOf(std::string_view name) const
{
    return (std::filesystem::path(moduleDir_) / (std::string(kPrefix) + std::string(name) + std::string(kSuffix))).string();
}

void* ModuleLoader::Load(const std::string& name)
{
    // Names in the map have already passed the checks below, so a loaded module skips them.
    if (auto it = handles_.find(name); it != handles_.end())
        return it->second;
    if (!ValidName(name))
        throw tk::Exception("Nome de módulo inválido: \"" + name + "\"");
    if (moduleDir_.empty())
        throw tk::Exception("Diretório de módulos não configurado (ModuleDir)");
    const std::string path = PathOf(name);
    // With an error code the test does not throw: a path that cannot be examined counts as not
    // found.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw tk::Exception("Módulo não encontrado: " + name + " (" + path + ")");
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a call.
    // RTLD_LOCAL keeps a module's symbols, IniProc among them, out of the lookups of libraries
    // loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw tk::Exception("Não foi possível carregar o módulo " + name + ": " + (why ? why : "erro desconhecido"));
    }
    handles_[name] = handle;
    return handle;
}

void ModuleLoader::Open(const std::string& name)
{
    void* handle = Load(name);
    dlerror();
    void* symbol = dlsym(handle, "IniProc");
    if (!symbol)
        throw tk::Exception("O módulo " + name + " não exporta IniProc");
    using Entry = void (*)();
    // IniProc runs at every Open, also when the module was loaded before.
    reinterpret_cast<Entry>(symbol)();
}

std::vector<std::string> ModuleLoader::Available() const
{
    std::vector<std::string> names;
    std::error_code ec;
    if (moduleDir_.empty() || !std::filesystem::is_directory(moduleDir_, ec))
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(moduleDir_, ec)) {
        const std::string file = entry.path().filename().string();
        // The size test demands at least one character between prefix and suffix: "lib.so" has 6
        // and is skipped, while "libABC.so" has 9 and yields substr(3, 3), "ABC".
        if (file.size() <= kPrefix.size() + kSuffix.size() || !file.starts_with(kPrefix) || !file.ends_with(kSuffix))
            continue;
        const std::string name = file.substr(kPrefix.size(), file.size() - kPrefix.size() - kSuffix.size());
        if (ValidName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ModuleLoader::UnloadAll()
{
    for (auto& [name, handle] : handles_)
        dlclose(handle);
    // The handles are invalid after dlclose; emptying the map makes a second call harmless and
    // lets Load open the modules afresh.
    handles_.clear();
}

std::string ConfiguredModuleDir(const std::string& fallback)
{
    const std::string configured = host::ModuleDir();
    return configured.empty() ? fallback : configured;
}

}  // namespace shell
