#!/usr/bin/env bash
# `cmake --install` of a built tree into a DESTDIR, the installed tree then
# moved elsewhere: its programs find their libraries (RUNPATH relative to
# them) and the module without any path of the build, and play the demo.
#
#   tests/install/check-install.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: check-install.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/apurfat-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

DESTDIR="$work/dest" cmake --install "$build" --prefix /opt/apurfat >"$work/install.log"
test -x "$work/dest/opt/apurfat/bin/apurfat-server" || { cat "$work/install.log" >&2; exit 1; }
test -f "$work/dest/opt/apurfat/etc/apurfat/server.conf"
test -f "$work/dest/opt/apurfat/lib/systemd/system/apurfat-server.service"
# Moved: nothing may depend on where it was installed, nor on the build.
mv "$work/dest/opt/apurfat" "$work/moved"
for f in "$work"/moved/bin/* "$work"/moved/lib/apurfat/*.so "$work"/moved/lib/apurfat/modules/*.so; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case $runpath in
    "" | '$ORIGIN'/*) ;;
    *) echo "$f: RUNPATH $runpath is not relative to the file" >&2; exit 1 ;;
  esac
  # No path of the build in what the program reads (its debug information
  # names the sources, which nothing reads at run time). A sanitizer build
  # carries its sources' paths for its own reports: only its RUNPATH counts.
  if readelf -d "$f" | grep -q 'NEEDED.*lib\(a\|ub\)san'; then continue; fi
  objcopy --strip-debug "$f" "$work/stripped"
  if grep -q -F "$build" "$work/stripped"; then
    echo "$f names the build tree $build" >&2
    exit 1
  fi
done
"$here/play-installed.sh" "$work/moved" "$work/play"
echo "installed tree plays the demo"
