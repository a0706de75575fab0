#!/usr/bin/env bash
# The Debian packages (apurfat-server, apurfat-desktop) of a built tree, by
# CPack; nothing is compiled again. They are written to BUILD_DIR/packages.
#
#   scripts/package.sh [BUILD_DIR]      (default: build, or $BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build}}
if [[ ! -f "$build/CPackConfig.cmake" ]]; then
  echo "no configured build in $build: build first (./test, or cmake -S . -B $build -G Ninja && cmake --build $build)" >&2
  exit 2
fi
cmake --build "$build" --target apurfat-server apurfat-report driver kvb17400 shell
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >/dev/null
rm -rf "$build/packages/_CPack_Packages"
ls "$build"/packages/*.deb
