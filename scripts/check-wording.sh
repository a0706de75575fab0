#!/usr/bin/env bash
# Fails on words in the docs and the tests that a reader of this project
# cannot decode or that point outside it: period checks named by letters,
# "Mend" banners, an outside design named as the reference, and paths of one
# machine in the docs. Prints every offending line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0
report() {  # pattern, description, files...
  local pattern=$1 what=$2
  shift 2
  local hits
  hits=$(grep -rnE "$pattern" "$@" 2>/dev/null)
  if [[ -n $hits ]]; then
    echo "$what:" >&2
    echo "$hits" >&2
    status=1
  fi
}
docs=(docs README.md)
report '[Cc]hecks? [A-D]\b|[Cc]heck[A-D][A-Z]|\(checks? [A-D](, [A-D])*\)' \
  "a period check named by a letter (name it by what it checks)" "${docs[@]}" tests
report '^// -+ Mend\b|\bMend:' "a \"Mend\" banner" tests
report "the screen's design" "an outside design named as the reference" tests
report 'departs from the letter' "the system's behaviour told as a departure" "${docs[@]}"
report '(^|[ ="(])(/work|/tmp|/home)/' "a path of one machine (use paths relative to the project)" docs README.md
exit $status
