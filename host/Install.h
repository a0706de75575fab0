#pragma once
// Where a front end finds what travels with it, relative to its own program
// file: the build lays out bin/ and modules/ side by side, an installation
// bin/ and lib/apurfat/modules/ (cmake/Install.cmake). No path of the build
// tree is compiled in, so an installed tree works wherever it is put.

#include <string>

namespace host {

/// The folder of the running program (/proc/self/exe's); empty when unknown.
std::string ProgramDir();

/// The module folder of the running program's tree: the installation's
/// when it exists, else the build's; empty when neither exists. Used when
/// the ModuleDir setting is empty.
std::string DefaultModuleDir();

}  // namespace host
