#!/usr/bin/env bash
# The Debian packages of a built tree (CPack; nothing is compiled again):
# each unpacked with dpkg-deb -x into a fresh folder, its programs run from
# there in a clean environment and play the demo; the server's units pass
# systemd-analyze verify, and lintian finds no error. Without lintian or
# systemd-analyze those two are skipped, unless APURFAT_REQUIRE_PACKAGE_TOOLS=1
# (the CI) makes their absence a failure.
#
#   tests/install/check-packages.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: check-packages.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/apurfat-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
require=${APURFAT_REQUIRE_PACKAGE_TOOLS:-0}
missing_tool() {
  if [[ $require == 1 ]]; then echo "$1 is missing (scripts/install-deps.sh --test installs it)" >&2; exit 1; fi
  echo "skipped: $1 is not installed" >&2
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
server_deb=$(ls "$work"/out/apurfat-server_*.deb)
desktop_deb=$(ls "$work"/out/apurfat-desktop_*.deb)

# What each package says of itself: its dependencies come from its libraries.
dpkg-deb -f "$server_deb" Depends | grep -q 'libsqlite3-0' || { echo "apurfat-server depends on no libsqlite3-0" >&2; exit 1; }
dpkg-deb -f "$desktop_deb" Depends | grep -q 'libqt6widgets6' || { echo "apurfat-desktop depends on no libqt6widgets6" >&2; exit 1; }

# The server's maintainer scripts: only a postinst (user, folders) and a
# postrm (purge), both valid shell.
dpkg-deb -e "$server_deb" "$work/control"
for script in postinst postrm; do
  sh -n "$work/control/$script" || { echo "apurfat-server's $script is not valid shell" >&2; exit 1; }
done
grep -q 'install -d -o apurfat -g apurfat -m 0700 /var/lib/apurfat' "$work/control/postinst" ||
  { echo "apurfat-server's postinst does not make /var/lib/apurfat 0700" >&2; exit 1; }

mkdir "$work/root"
dpkg-deb -x "$server_deb" "$work/root"
dpkg-deb -x "$desktop_deb" "$work/root"
"$here/play-installed.sh" "$work/root/usr" "$work/play"

# The units, as systemd reads them, in a root that holds the package and the
# system's own targets (verify checks that every command exists).
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/root/bin" "$work/root/lib/systemd/system"
  # ExecReload's /bin/kill only has to be there and executable.
  printf '#!/bin/sh\n' >"$work/root/bin/kill"
  chmod 755 "$work/root/bin/kill"
  cp -n /lib/systemd/system/*.target "$work/root/lib/systemd/system/" 2>/dev/null || true
  for unit in apurfat-server.service apurfat-server@second.service; do
    if ! systemd-analyze verify --root="$work/root" "$unit" >"$work/verify.log" 2>&1 || [[ -s "$work/verify.log" ]]; then
      echo "systemd-analyze verify $unit:" >&2
      cat "$work/verify.log" >&2
      exit 1
    fi
  done
else
  missing_tool systemd-analyze
fi

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$server_deb" "$desktop_deb" >"$work/lintian.log" 2>&1 || true
  if grep -q '^E: ' "$work/lintian.log"; then
    echo "lintian finds errors:" >&2
    grep '^E: ' "$work/lintian.log" >&2
    exit 1
  fi
else
  missing_tool lintian
fi
echo "packages $(basename "$server_deb") and $(basename "$desktop_deb") unpack and play the demo"
