#!/usr/bin/env bash
# Installs the Debian packages the project needs, when they are missing and
# we are root. Without root it only reports what is missing.
#
#   scripts/install-deps.sh          what building and running need (./run)
#   scripts/install-deps.sh --test   that and what the tests and benchmarks
#                                    need (./test, ./benchmark, .ci/run)
set -euo pipefail
# Building the programs and running them: the compiler and build tools, the
# libraries' development files, the Qt platform plugins, a font.
run_packages=(cmake ninja-build g++ pkg-config libsqlite3-dev libmsgpack-cxx-dev libcli11-dev
              qt6-base-dev libgl-dev fonts-dejavu-core libssl-dev libpq-dev libsystemd-dev libqt6gui6 qt6-qpa-plugins
              libxlsxwriter-dev)
# The tests and benchmarks on top: GoogleTest and the benchmark library, a
# PostgreSQL server for the throwaway clusters, an X server and its tools for
# the window's tests, a browser for the report's page, the package tools.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev sqlite3 python3 postgresql xvfb xdotool x11-utils
               openbox chromium dpkg-dev lintian systemd python3-openpyxl pgbouncer prometheus)
packages=("${run_packages[@]}")
case "${1:-}" in
  --test) packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: scripts/install-deps.sh [--test]" >&2; exit 2 ;;
esac
# Further packages a caller needs on top (.ci/run: the Clang build, the
# sanitizers' and the fuzzer's runtimes, the linker).
read -r -a extra <<<"${APURFAT_EXTRA_DEPS:-}"
packages+=("${extra[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then exit 0; fi
if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
  exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
