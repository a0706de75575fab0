#!/usr/bin/env bash
# Builds the frame decoder's libFuzzer target and its seed writer with clang in
# a tree of their own, writes the seeds (a valid call of every server method
# and a few replies) and runs the fuzzer for a bounded time.
# Usage: scripts/fuzz-protocol.sh [seconds] [build-dir]   (defaults: 60, build-fuzz)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$src/build-fuzz}
cxx=${FUZZ_CXX:-clang++-14}
command -v "$cxx" >/dev/null || cxx=clang++
mkdir -p "$build/corpus" "$build/seeds"
flags=(-std=c++20 -g -DMSGPACK_NO_BOOST -I"$src")
# The codec and the wire contract it carries.
codec=()
for f in protocol/Encoder.cpp protocol/FastDecoder.cpp protocol/TreeDecoder.cpp protocol/Decode.cpp \
         wire/Value.cpp wire/Packet.cpp wire/Columns.cpp wire/Methods.cpp; do
  codec+=("$src/$f")
done
"$cxx" "${flags[@]}" -O1 -fsanitize=fuzzer,address,undefined \
  "${codec[@]}" "$src/tests/server/FuzzProtocol.cpp" -o "$build/fuzz-protocol"
"$cxx" "${flags[@]}" -O1 "${codec[@]}" "$src/tests/server/FuzzSeeds.cpp" -o "$build/fuzz-seeds"
rm -f "$build/seeds"/*
"$build/fuzz-seeds" "$build/seeds"
# New inputs go into corpus/; the seeds stay as written. -rss_limit_mb bounds
# the memory one input may take, -timeout the time.
"$build/fuzz-protocol" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 -timeout=5 \
  -print_final_stats=1 "$build/corpus" "$build/seeds"
