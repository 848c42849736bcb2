#!/usr/bin/env bash
# Builds the server's Ogg comment reader fuzz target with clang (libFuzzer + AddressSanitizer + UBSan) and runs it.
#   tests/fuzz/run_oggcomments.sh [seconds=300] [extra libFuzzer flags...]
# Needs clang, libclang-rt-14-dev, libogg-dev and ffmpeg (for the seeds). Output and the corpus go to
# ${FUZZ_DIR:-/tmp/mirelune-fuzz-ogg}.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-300}"
shift || true
out="${FUZZ_DIR:-/tmp/mirelune-fuzz-ogg}"
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/server" $(pkg-config --cflags ogg) "$here/fuzz_oggcomments.cpp" "$root/server/oggcomments.cpp" \
  $(pkg-config --libs ogg) -o "$out/fuzz_oggcomments"
# Seeds: short chained Vorbis and Opus streams with titles (the first byte picks the chunking).
for codec in libvorbis libopus; do
  for part in 1 2; do
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=duration=0.1" -c:a "$codec" -metadata "TITLE=Song $part" \
      -metadata "ARTIST=Artist $part" -f ogg "$out/part$part.ogg"
  done
  { printf '\x05'; cat "$out/part1.ogg" "$out/part2.ogg"; } > "$out/corpus/seed-$codec"
done
rm -f "$out/part1.ogg" "$out/part2.ogg"
cd "$out"
exec ./fuzz_oggcomments -max_total_time="$seconds" -print_final_stats=1 -max_len=20000 "$@" corpus
