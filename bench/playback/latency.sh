#!/usr/bin/env bash
# Time from play to playing audio on a local live station, the program's engine next to the mpv command, both on
# the null audio output: the station's own stream, a new mirror (its start request included) and a mirror that has
# run for MIRROR_AGE seconds (default 120). Prints each run and the medians.
#   bench/playback/latency.sh [runs=5] [path=/stream/mp3]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs="${1:-5}"
path="${2:-/stream/mp3}"
SERVER_ARGS="${SERVER_ARGS:---max-mirrors 64 --max-mirrors-per-user 64 --hls-idle-seconds 20}"
build_probe
start_server
start_mirror "$SERVER_URL$path?station=aged"
echo "letting the joined mirror run ${MIRROR_AGE:-120} s"
sleep "${MIRROR_AGE:-120}"
password="$(sed -n 's/^dev user alice password \(.*\)$/\1/p' "$log" | head -1)"
python3 "$here/latency.py" "$probe_dir/playprobe" "$SERVER_URL" "$password" "$path" "$runs" "$PLAYLIST_URL"
