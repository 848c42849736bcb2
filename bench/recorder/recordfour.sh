#!/usr/bin/env bash
# Records the reference backend's four live stations at once for a while and prints the recorder process's CPU
# share and resident memory every 30 seconds (the backend runs on a free loopback port; its CPU is not counted).
#   bench/recorder/recordfour.sh [minutes=10] [more bench_recordfour options: --every S, --title-interval S]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
minutes="${1:-10}"
shift $(($# < 1 ? $# : 1))
BUILD_DIR="$build" JOBS="${JOBS:-2}" "$root/scripts/build" bench_recordfour mirelune-server >/dev/null
"$build/bench/recorder/bench_recordfour" --minutes "$minutes" "$@"
