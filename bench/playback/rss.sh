#!/usr/bin/env bash
# Resident memory of the program's engine while it plays a local live station, next to the mpv command playing the
# same URL, sampled every INTERVAL seconds. The figure to watch is the growth after the first minute.
#   bench/playback/rss.sh [seconds=600] [interval=10] [direct|mirror] [path=/stream/mp3]
# For the mirror, SERVER_ARGS sets its window (e.g. "--hls-window-seconds 120") and MIRROR_AGE how long it runs
# before the players join.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-600}"
interval="${2:-10}"
mode="${3:-direct}"
path="${4:-/stream/mp3}"
build_probe
start_server
choose_url "$mode" "$path"
# The address without its query: a mirror's carries the session.
echo "$mode ${PLAY_URL%%\?*}, ${seconds}s"
python3 "$here/sample.py" "$probe_dir/playprobe" "$PLAY_URL" "$seconds" "$interval"
