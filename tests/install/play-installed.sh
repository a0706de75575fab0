#!/usr/bin/env bash
# Plays the demo with the programs of an installed tree, as an operator on
# another machine would: a clean environment (no LD_LIBRARY_PATH, nothing of
# the build), the module found relative to the installed driver, and the
# transcript compared with demo/demo.transcript.
#
#   tests/install/play-installed.sh PREFIX WORK_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${1:?usage: play-installed.sh PREFIX WORK_DIR}
work=${2:?usage: play-installed.sh PREFIX WORK_DIR}
mkdir -p "$work/home"
clean=(env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 TZ=UTC)

"${clean[@]}" "$prefix/bin/apurfat-server" --config "" --generate-demo --store "$work/store.db" \
  --host-db "$work/host.db" >/dev/null
"${clean[@]}" "$prefix/bin/apurfat-server" --config "" --listen 127.0.0.1 --port 0 --store "$work/store.db" \
  --journal "$work/journal.jsonl" >"$work/server.out" 2>"$work/server.err" &
server=$!
trap 'kill -TERM $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
port=""
for _ in $(seq 300); do
  if [[ $(head -1 "$work/server.out" 2>/dev/null) =~ ^listening\ on\ [0-9.]+:([0-9]+)$ ]]; then
    port=${BASH_REMATCH[1]}
    break
  fi
  kill -0 $server 2>/dev/null || break
  sleep 0.1
done
if [[ -z $port ]]; then
  echo "the installed server did not start:" >&2
  cat "$work/server.err" >&2
  exit 1
fi
cat >"$work/host.settings" <<SETTINGS
FiliProc=0001
FiliProcFat=0001
ModuFili=N
DataProc=01/12/2026
WebURL=127.0.0.1
WebPort=$port
HostDatabase=$work/host.db
SETTINGS
"${clean[@]}" "$prefix/bin/apurfat-driver" --settings "$work/host.settings" "$src/demo/demo.script" \
  >"$work/transcript" 2>"$work/driver.err" || {
  echo "the installed driver failed ($?):" >&2
  cat "$work/driver.err" >&2
  exit 1
}
if ! diff -u "$src/demo/demo.transcript" "$work/transcript"; then
  echo "the installed programs' demo differs from demo/demo.transcript" >&2
  cat "$work/driver.err" >&2
  exit 1
fi
# Every program: its version and commit, and status 2 for a wrong command line.
for program in server report driver shell; do
  "${clean[@]}" "$prefix/bin/apurfat-$program" --version | grep -q "^apurfat-$program [0-9.]* (commit .*)$" || {
    echo "apurfat-$program --version says no version" >&2
    exit 1
  }
  rc=0
  "${clean[@]}" QT_QPA_PLATFORM=offscreen "$prefix/bin/apurfat-$program" --no-such-option </dev/null >/dev/null 2>&1 || rc=$?
  if ((rc != 2)); then
    echo "apurfat-$program --no-such-option exits with $rc, not 2" >&2
    exit 1
  fi
done
