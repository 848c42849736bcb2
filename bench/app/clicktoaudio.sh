#!/usr/bin/env bash
# Click on a station's play button to audio through the whole program, next to the program's engine alone and
# the mpv command on the same local live stream (all on the null audio output). Builds the benchmark, runs it
# and prints each run, the medians and the ratios; bench_clicktoaudio starts its own mirelune-server on a free
# loopback port.
#   bench/app/clicktoaudio.sh [runs=7] [station path=/stream/mp3]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
command -v mpv >/dev/null || { echo "the mpv command is not installed (apt-get install mpv)" >&2; exit 1; }
BUILD_DIR="$build" JOBS="${JOBS:-2}" "$root/scripts/build" bench_clicktoaudio mirelune-server >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/app/bench_clicktoaudio" "${1:-7}" "${2:-/stream/mp3}" 2>&1 |
  grep -v -e 'propagateSizeHints' -e 'XDG_RUNTIME_DIR'
