#!/usr/bin/env bash
# The demo as ./run plays it without a display, compared with its golden
# transcript demo/demo.transcript. Builds nothing: ./run takes the binaries
# of the build directory given as the first argument.
#
#   tests/e2e/run_demo.sh BUILD_DIR
#
# With APURFAT_UPDATE_GOLDEN=1 the transcript is written to the golden file
# instead of compared.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run_demo.sh BUILD_DIR}" && pwd)
golden="$src/demo/demo.transcript"

work="$build/tests/e2e/demo-$$"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# timeout signals its whole process group, so the server ./run started goes
# down with it should the demo ever hang.
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY APURFAT_HEADLESS=1 APURFAT_SKIP_BUILD=1 BUILD_DIR="$build" TMPDIR="$work" \
  timeout --kill-after=10 180 "$src/run" >"$work/transcript" 2>"$work/stderr" || rc=$?

if [[ "${APURFAT_UPDATE_GOLDEN:-0}" == 1 ]]; then
  cp "$work/transcript" "$golden"
  echo "wrote $golden"
  exit "$rc"
fi
if ((rc != 0)); then
  echo "./run exited with $rc$( ((rc == 124)) && echo ' (timed out after 180 s)')" >&2
  echo "--- stderr:" >&2; cat "$work/stderr" >&2
  echo "--- transcript:" >&2; cat "$work/transcript" >&2
  exit 1
fi
if ! diff -u "$golden" "$work/transcript"; then
  echo "the demo's transcript differs from $golden (above: expected, then actual)" >&2
  echo "--- stderr:" >&2; cat "$work/stderr" >&2
  exit 1
fi
# ./run removes the fresh data directory it made for the demo.
if [[ -n "$(ls -A "$work" | grep -v -e '^transcript$' -e '^stderr$')" ]]; then
  echo "./run left files behind in $work:" >&2; ls -A "$work" >&2
  exit 1
fi
echo "demo transcript matches $golden"
