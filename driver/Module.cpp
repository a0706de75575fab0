/*
 * Decides which library file may be loaded and then opens it. ResolveModulePath does the path
 * checking and hands back an absolute path with its links resolved; the Module constructor opens
 * whatever path it is given and looks up the entry, so a caller has to resolve first. Both report
 * a refusal by throwing ModuleError.
 */
#include "driver/Module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "host/Install.h"

namespace driver {

namespace fs = std::filesystem;

namespace {
constexpr const char* kDefaultModule = "libkvb17400.so";
}

std::string BuiltInModuleDir() { return host::DefaultModuleDir(); }

std::string ResolveModulePath(const std::string& moduleDir, const std::optional<std::string>& requested)
{
    if (moduleDir.empty())
        throw ModuleError("no module directory is configured (set ModuleDir)");
    std::error_code ec;
    // Both sides are canonical before the parent comparison below, so "..", links and relative
    // spellings cannot make equal directories look different.
    const fs::path dir = fs::canonical(moduleDir, ec);
    if (ec || !fs::is_directory(dir))
        throw ModuleError("the module directory " + moduleDir + " does not exist");

    const std::string wanted = requested.value_or(kDefaultModule);
    if (wanted.empty())
        throw ModuleError("empty module path");
    // A name such as "a.so" is looked up in dir, while "./a.so" holds a slash and is taken
    // relative to the working directory.
    const fs::path given = wanted.find('/') == std::string::npos ? dir / wanted : fs::path(wanted);
    const fs::path file = fs::canonical(given, ec);
    if (ec)
        throw ModuleError("module " + given.string() + " not found");
    // Links are resolved first, so a link in the directory that points
    // elsewhere is refused as well.
    if (file.parent_path() != dir)
        throw ModuleError("refusing to load " + wanted + ": modules load only from the module directory " +
                          dir.string());
    if (!fs::is_regular_file(file))
        throw ModuleError("module " + file.string() + " is not a file");
    return file.string();
}

Module::Module(const std::string& path) : path_(path)
{
    // Clears an older error, so that the text read after a failure belongs to this call.
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        throw ModuleError("cannot load module " + path + ": " + (why ? why : "unknown reason"));
    }
    dlerror();
    void* entry = dlsym(handle_, "IniProc");
    if (!entry) {
        const char* why = dlerror();
        throw ModuleError("module " + path + " exports no IniProc" + (why ? std::string(": ") + why : ""));
    }
    iniProc_ = reinterpret_cast<Entry>(entry);
}

}  // namespace driver
