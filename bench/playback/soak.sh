#!/usr/bin/env bash
# A long soak, not for CI: the program's engine plays a local live station (or its mirror) for MINUTES while its
# resident memory and open file descriptors are sampled every minute, next to the mpv command on the same URL.
#   bench/playback/soak.sh [minutes=120] [direct|mirror] [path=/stream/mp3]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
minutes="${1:-120}"
mode="${2:-mirror}"
path="${3:-/stream/mp3}"
build_probe
start_server
choose_url "$mode" "$path"
# The address without its query: a mirror's carries the session.
echo "$mode ${PLAY_URL%%\?*}, ${minutes} min"
python3 "$here/sample.py" "$probe_dir/playprobe" "$PLAY_URL" "$((minutes * 60))" 60
