#!/usr/bin/env bash
# Installs the Debian packages the project builds and runs with, when they are
# missing and we are root. Without root it only reports what is missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libsqlite3-dev libmsgpack-cxx-dev libcli11-dev
          libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev libgl-dev sqlite3 fonts-dejavu-core python3
          libssl-dev libpq-dev postgresql pgbouncer prometheus xvfb xdotool x11-utils openbox libqt6gui6 qt6-qpa-plugins chromium)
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
