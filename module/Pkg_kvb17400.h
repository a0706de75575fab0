#pragma once
// The loadable module of the billing calculation screen
// "Cálculo da Apuração (Gestão Mista)". The shell loads it and calls
// IniProc; both entries are exported under these plain names. Loading the
// module sets the screen's module defaults, unloading releases them.

#if defined(__GNUC__)
#define APURFAT_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define APURFAT_MODULE_EXPORT
#endif

extern "C" {

/// Opens the screen: creates it on the first call since it was last
/// closed, then shows it or brings it to the front. Failures propagate to
/// the caller.
APURFAT_MODULE_EXPORT void IniProc();

/// Creates the screen when needed and shows it (what IniProc runs).
APURFAT_MODULE_EXPORT void CriaApurMista();

}
