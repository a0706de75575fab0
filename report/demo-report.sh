#!/usr/bin/env bash
# The report of the demo: a fresh demo store, the demo script that ./run
# plays headless played against it through the application server, then
# the report of that store. Uses the programs of an existing build.
#
#   report/demo-report.sh [OUT_DIR]      (default var/relatorio; BUILD_DIR as ./run)
#
# Leaves OUT_DIR/relatorio.html (the index; its pages in relatorio-paginas/),
# relatorio.csv, relatorio.xlsx, store.db and the session's transcript;
# prints the report's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
case $BUILD_DIR in /*) build=$BUILD_DIR ;; *) build=$root/$BUILD_DIR ;; esac
bin="$build/bin"
out=${1:-var/relatorio}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for p in apurfat-server apurfat-driver apurfat-report; do
  [[ -x $bin/$p ]] || { echo "$bin/$p is missing: run ./run or ./test first" >&2; exit 1; }
done

# The store of an earlier report in OUT_DIR (it has its page) is replaced;
# any other store there is refused by the server, never removed.
replace=()
if [[ -f "$out/relatorio.html" ]]; then replace=(--replace-store); fi
"$bin/apurfat-server" --generate-demo "${replace[@]}" --store "$out/store.db" --host-db "$out/host.db" >/dev/null
coproc SERVER { exec "$bin/apurfat-server" --listen 127.0.0.1 --port 0 --store "$out/store.db" 2>"$out/server.log"; }
server_pid=$SERVER_PID
cleanup() {
  kill -TERM "$server_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap cleanup EXIT
port=""
while IFS= read -r -t 30 line <&"${SERVER[0]}"; do
  if [[ $line =~ ^listening\ on\ [0-9.]+:([0-9]+)$ ]]; then port=${BASH_REMATCH[1]}; break; fi
done
[[ -n $port ]] || { echo "the application server did not start; see $out/server.log" >&2; exit 1; }

"$bin/apurfat-driver" --set FiliProc=0001 --set FiliProcFat=0001 --set ModuFili=N --set DataProc=01/12/2026 \
  --set WebURL=127.0.0.1 --set WebPort="$port" --set HostDatabase="$out/host.db" --set ModuleDir="$build/modules" \
  demo/demo.script >"$out/transcript.txt"
cleanup
trap - EXIT
"$bin/apurfat-report" --store "$out/store.db" --host-db "$out/host.db" --html "$out/relatorio.html" \
  --csv "$out/relatorio.csv" --xlsx "$out/relatorio.xlsx"
