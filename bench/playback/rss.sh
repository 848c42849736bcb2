#!/usr/bin/env bash
# Resident memory of the program's engine while it plays a local live station, sampled every INTERVAL seconds.
# The figure to watch is the growth after the first minute (it should stay flat).
#   bench/playback/rss.sh [seconds=600] [interval=10] [path=/stream/mp3]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-600}"
interval="${2:-10}"
path="${3:-/stream/mp3}"
build_probe
start_server
echo "url $SERVER_URL$path, ${seconds}s"
"$probe_dir/playprobe" rss "$SERVER_URL$path" "$seconds" "$interval"
