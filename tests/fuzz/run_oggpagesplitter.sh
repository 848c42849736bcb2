#!/usr/bin/env bash
# Builds the recorder's Ogg page splitter fuzz target with clang (libFuzzer + AddressSanitizer + UBSan) and runs it.
#   tests/fuzz/run_oggpagesplitter.sh [seconds=300] [extra libFuzzer flags...]
# Needs clang, libclang-rt-14-dev and ffmpeg (for the seeds). Output and the corpus go to
# ${FUZZ_DIR:-/tmp/mirelune-fuzz-oggsplit}.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-300}"
shift || true
out="${FUZZ_DIR:-/tmp/mirelune-fuzz-oggsplit}"
mkdir -p "$out/corpus"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fPIC
       -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII -I"$root/src" $(pkg-config --cflags Qt6Core))
clang++ "${flags[@]}" "$here/fuzz_oggpagesplitter.cpp" "$root/src/services/oggpagesplitter.cpp" \
  "$root/src/services/oggtags.cpp" $(pkg-config --libs Qt6Core) -o "$out/fuzz_oggpagesplitter"
# Seeds: short chained Vorbis, Opus and FLAC streams with titles, whole and cut mid-page behind some junk.
for codec in libvorbis libopus flac; do
  for part in 1 2; do
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=duration=0.2" -c:a "$codec" -metadata "TITLE=Song $part" \
      -metadata "ARTIST=Artist $part" -f ogg "$out/part$part.ogg"
  done
  { printf '\x05'; cat "$out/part1.ogg" "$out/part2.ogg"; } > "$out/corpus/seed-$codec"
  { printf '\x21junkOg'; tail -c +300 "$out/part1.ogg"; cat "$out/part2.ogg"; } > "$out/corpus/seed-cut-$codec"
done
rm -f "$out/part1.ogg" "$out/part2.ogg"
cd "$out"
exec ./fuzz_oggpagesplitter -max_total_time="$seconds" -print_final_stats=1 -max_len=200000 -rss_limit_mb=1024 "$@" corpus
