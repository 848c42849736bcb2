#!/usr/bin/env bash
# Time from play to playing audio on a local live station: the program's engine next to the mpv command on the
# same URL, both on the null audio output. Prints each run, the medians and their ratio.
#   bench/playback/latency.sh [runs=7] [path=/stream/mp3]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs="${1:-7}"
path="${2:-/stream/mp3}"
build_probe
start_server
url="$SERVER_URL$path"
echo "url $url"
"$probe_dir/playprobe" latency "$url" "$runs" | tee "$probe_dir/engine.txt"
python3 - "$url" "$runs" <<'PY' | tee "$probe_dir/mpv.txt"
import subprocess, sys, time, statistics
url, runs = sys.argv[1], int(sys.argv[2])
# "mpv": the command as a user runs it; "mpv_bare": without its scripts (ytdl hook, OSC), like the engine.
variants = {"mpv": [], "mpv_bare": ["--ytdl=no", "--load-scripts=no"]}
medians = {}
for name, extra in variants.items():
    times = []
    for i in range(runs):
        t0 = time.monotonic()
        p = subprocess.Popen(["mpv", "--no-video", "--ao=null", "--no-config", "--msg-level=all=v", *extra, url],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        ms = -1
        for line in p.stdout:
            if "playback restart complete" in line:
                ms = (time.monotonic() - t0) * 1000
                break
        p.kill(); p.wait()
        print(f"run {i + 1} {name}_ms {ms:.1f}")
        if ms >= 0:
            times.append(ms)
    medians[name] = statistics.median(times)
print("median " + " ".join(f"{k}_ms {v:.1f}" for k, v in medians.items()))
PY
python3 - "$probe_dir/engine.txt" "$probe_dir/mpv.txt" <<'PY'
import sys
def med(path, key):
    for line in open(path):
        parts = line.split()
        if parts and parts[0] == "median":
            vals = dict(zip(parts[1::2], parts[2::2]))
            if key in vals:
                return float(vals[key])
cold = med(sys.argv[1], "cold_ms"); warm = med(sys.argv[1], "warm_ms")
for ref in ("mpv_ms", "mpv_bare_ms"):
    m = med(sys.argv[2], ref)
    print(f"ratio vs {ref[:-3]}: cold {cold / m:.2f}  warm {warm / m:.2f}")
PY
