// The module's two exported entries and its load and unload defaults.
#include "module/Pkg_kvb17400.h"

#include "screen/Cli_kvb17400.h"

extern "C" {

void IniProc() { screen::IniProc(); }

void CriaApurMista() { screen::CriaApurMista(); }

}

namespace {

// Run by the loader once per load, before any entry call, and once at unload.
__attribute__((constructor)) void LoadModule() { screen::ModuleLoad(); }
__attribute__((destructor)) void UnloadModule() { screen::ModuleUnload(); }

}  // namespace
