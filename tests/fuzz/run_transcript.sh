#!/usr/bin/env bash
# Builds the transcript reader fuzz target with clang (libFuzzer + AddressSanitizer + UBSan) and runs it.
#   tests/fuzz/run_transcript.sh [seconds=300] [extra libFuzzer flags...]
# Needs clang and libclang-rt-14-dev. Output and the corpus go to ${FUZZ_DIR:-/tmp/mirelune-fuzz-transcript}.
# A unit slower than -timeout (5 s) counts as a finding: no input of up to 64 KiB may make parsing that slow.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-300}"
shift || true
out="${FUZZ_DIR:-/tmp/mirelune-fuzz-transcript}"
mkdir -p "$out/corpus"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fPIC
       -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII -I"$root/src" $(pkg-config --cflags Qt6Core))
clang++ "${flags[@]}" "$here/fuzz_transcript.cpp" "$root/src/services/transcriptparser.cpp" \
  "$root/src/services/transcripttimeline.cpp" $(pkg-config --libs Qt6Core) -o "$out/fuzz_transcript"
# Seeds: one document of each format, the first byte naming the type (0 none, 1 JSON, 2 WebVTT, 3 SRT, 4 HTML).
printf '\x02WEBVTT\n\nNOTE a note\n\nid\n00:00:01.000 --> 00:00:04.000 align:start\n<v.loud Ann>Hello <b>there</b>\n\n00:05.000 --> 00:08.000\n<v Bob>Fine\n' \
  > "$out/corpus/seed-vtt"
printf '\x03\xef\xbb\xbf1\r\n00:00:01,000 --> 00:00:02,500\r\nHOST: Hello\r\n\r\n2\r\n00:00:30,000 --> 00:00:31,000\r\nAgain\r\n' \
  > "$out/corpus/seed-srt"
printf '\x01{"segments":[{"startTime":1.5,"endTime":"3","body":"Hi","speaker":" Ann "},{"start":4,"text":42}]}' \
  > "$out/corpus/seed-json"
printf '\x04<p>[00:00:01] Hello &amp; <b>welcome</b></p><p>there<br/>again</p><div>(1:02:03.5) Later</div>' \
  > "$out/corpus/seed-html"
printf '\x00[1:02] Hello\nworld\n00:05:00 Next\nuntimed line\n' > "$out/corpus/seed-plain"
cd "$out"
exec nice ./fuzz_transcript -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 -timeout=5 \
  -rss_limit_mb=2048 "$@" corpus
