#!/usr/bin/env bash
# Builds the ICY parser fuzz target with clang (libFuzzer + AddressSanitizer + UBSan) and runs it.
#   tests/fuzz/run.sh [seconds=300] [extra libFuzzer flags...]
# Needs clang and libclang-rt-14-dev. Output and the corpus go to ${FUZZ_DIR:-/tmp/mirelune-fuzz}.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-300}"
shift || true
out="${FUZZ_DIR:-/tmp/mirelune-fuzz}"
mkdir -p "$out/corpus"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fPIC
       -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII -I"$root/src" $(pkg-config --cflags Qt6Core))
clang++ "${flags[@]}" "$here/fuzz_icyparser.cpp" "$root/src/services/icyparser.cpp" \
  $(pkg-config --libs Qt6Core) -o "$out/fuzz_icyparser"
# Seeds: a well-formed body with a title, and one split right through a block.
printf '\x04\x05\x00aaaa\x02StreamTitle='"'"'A - B'"'"';\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00aaaa\x00' \
  > "$out/corpus/seed-title"
printf '\x10\x01\x00aaaaaaaaaaaaaaaa\x01StreamTitle='"'"'x'"'"';' > "$out/corpus/seed-split"
cd "$out"
exec ./fuzz_icyparser -max_total_time="$seconds" -print_final_stats=1 -max_len=9000 "$@" corpus
