#!/usr/bin/env bash
# Plays a local live station through the program's playback controller while the station closes each connection
# after a seeded random time, and prints every drop, how long audio took to come back, the longest silence,
# whether the titles kept coming and the resident memory at the start and the end. bench_livedrops starts its own
# mirelune-server on a free loopback port. 100 drops at 5-20 s take about 25 minutes.
#   bench/drops/drops.sh [drops=100] [station path=/stream/mp3] [seed=1] [more bench_livedrops options...]
# More options: --reset breaks each dropped connection with a TCP reset; --outage S refuses new connections for S
# seconds after each drop (longer than libmpv's own reconnect attempts, about 11 s, brings in the controller's
# live recovery); --every MIN-MAX, --watchdog S, --title-interval S.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
drops="${1:-100}"
path="${2:-/stream/mp3}"
seed="${3:-1}"
shift $(($# < 3 ? $# : 3))
BUILD_DIR="$build" JOBS="${JOBS:-2}" "$root/scripts/build" bench_livedrops mirelune-server >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/drops/bench_livedrops" --drops "$drops" --path "$path" --seed "$seed" \
  --title-interval 20 "$@"
