#!/usr/bin/env bash
# Builds the protocol decoder's libFuzzer target with clang in its own tree
# and runs it. Usage: scripts/fuzz-protocol.sh [seconds] [build-dir]
set -euo pipefail
seconds=${1:-60}
build=${2:-/tmp/apurfat-fuzz}
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -DMSGPACK_NO_BOOST -I"$src" \
  "$src/protocol/Codec.cpp" "$src/tests/server/FuzzProtocol.cpp" -o "$build/fuzz-protocol"
# -rss_limit_mb bounds the memory one input may take.
"$build/fuzz-protocol" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 -timeout=5 "$build/corpus"
