/*
 * Finds the running program's folder through /proc/self/exe and, relative to it, the module folder
 * that DefaultModuleDir returns.
 */
#include "host/Install.h"

#include <filesystem>
#include <system_error>

#ifndef APURFAT_MODULE_DIR_FROM_BIN
#define APURFAT_MODULE_DIR_FROM_BIN "../lib/apurfat/modules"
#endif

namespace host {

namespace fs = std::filesystem;

std::string ProgramDir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string DefaultModuleDir()
{
    const std::string bin = ProgramDir();
    // An empty folder would make the relative paths below resolve against the current directory,
    // so the search stops here.
    if (bin.empty()) return {};
    for (const char* relative : {APURFAT_MODULE_DIR_FROM_BIN, "../modules"}) {
        std::error_code ec;
        const fs::path dir = fs::weakly_canonical(fs::path(bin) / relative, ec);
        if (!ec && fs::is_directory(dir, ec)) return dir.string();
    }
    return {};
}

}  // namespace host
