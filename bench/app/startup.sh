#!/usr/bin/env bash
# Start-up figures of the program against the seeded reference backend, on Xvfb: process start to the first
# painted frame, to the first painted row of top-voted stations, and resident memory once idle. When Audacious
# (another Qt audio player from Debian) is installed, it is measured in the same run: start to its window
# being mapped, and its idle memory. Prints figures; it is not a test.
#   RUNS=5 IDLE_SECONDS=5 bench/app/startup.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-5}"
idle="${IDLE_SECONDS:-5}"
port=8787 # the API base URL the program is built with

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
  echo "port $port is in use; stop what listens there first" >&2
  exit 1
fi
"$build/server/mirelune-server" --port $port --data "$work/db" --seed 1 --media-cache "$build/test-media-cache" --allow-local-fetch \
  >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do grep -q 'listening on' "$work/server.log" && break; sleep 0.1; done

if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1600x1000x24 >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:97
  for _ in $(seq 1 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
fi

now_ms() { date +%s%3N; }
rss_mb() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

frame=(); row=(); mem=()
for i in $(seq 1 "$runs"); do
  home="$work/home$i"
  mkdir -p "$home"
  log="$work/mirelune$i.log"
  start=$(now_ms)
  # A fresh configuration folder each run: no remembered window, no cached configuration.
  XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
    QT_LOGGING_RULES="mirelune.startup.info=true" "$build/src/mirelune" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 400); do grep -q 'first station row' "$log" && break; sleep 0.025; done
  f=$(sed -n 's/.*first frame at \([0-9]*\).*/\1/p' "$log" | head -1)
  r=$(sed -n 's/.*first station row at \([0-9]*\).*/\1/p' "$log" | head -1)
  [ -n "$f" ] && [ -n "$r" ] || { echo "run $i: no start-up marks"; cat "$log"; kill $pid; exit 1; }
  sleep "$idle"
  frame+=($((f - start))); row+=($((r - start))); mem+=("$(rss_mb $pid)")
  kill $pid; wait $pid 2>/dev/null || true
done
echo "Mirelune ($runs runs, median): first frame $(printf '%s\n' "${frame[@]}" | median) ms," \
  "first top-voted row $(printf '%s\n' "${row[@]}" | median) ms, idle RSS $(printf '%s\n' "${mem[@]}" | median) MB"
echo "  runs: frame ${frame[*]} ms; row ${row[*]} ms; RSS ${mem[*]} MB"

if command -v audacious >/dev/null; then
  win=(); amem=()
  for i in $(seq 1 "$runs"); do
    home="$work/aud$i"
    mkdir -p "$home"
    start=$(now_ms)
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" audacious -Q \
      >/dev/null 2>&1 &
    pid=$!
    shown=""
    for _ in $(seq 1 800); do
      if xwininfo -root -tree 2>/dev/null | grep -q '"Audacious"'; then shown=$(now_ms); break; fi
      sleep 0.01
    done
    [ -n "$shown" ] || { echo "audacious run $i: no window"; kill $pid; continue; }
    sleep "$idle"
    win+=($((shown - start))); amem+=("$(rss_mb $pid)")
    kill $pid; wait $pid 2>/dev/null || true
  done
  echo "Audacious ($runs runs, median): window mapped $(printf '%s\n' "${win[@]}" | median) ms," \
    "idle RSS $(printf '%s\n' "${amem[@]}" | median) MB"
  echo "  runs: window ${win[*]} ms; RSS ${amem[*]} MB"
else
  echo "Audacious is not installed (apt-get install audacious) — no side-by-side figures."
fi
