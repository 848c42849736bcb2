#!/usr/bin/env bash
# Cold start to first audio for `mirelune URL`, side by side in one run with the mpv command and Audacious given
# the same URL (a local live station of the reference backend). "First audio" is the moment the player opens its
# output stream on a private PulseAudio server with a null sink: every player opens it once it has decoded the
# first frames, so the three are measured the same way. Prints figures; it is not a test.
# Installs what it needs for the comparison (pulseaudio, pulseaudio-utils, audacious) when missing.
#   RUNS=5 bench/app/firstaudio.sh [path=/stream/mp3]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-5}"
path="${1:-/stream/mp3}"

need=()
for p in pulseaudio pulseaudio-utils audacious; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/server/mirelune-server" --port 0 --data "$work/db" --media-cache "$build/test-media-cache" \
  >"$work/server.log" 2>&1 &
pids+=($!)
url=""
for _ in $(seq 1 300); do
  url="$(sed -n 's/^mirelune-server listening on \(http:\/\/[^ ]*\)$/\1/p' "$work/server.log" | head -1)"
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "server did not start"; cat "$work/server.log"; exit 1; }
url="$url$path"

# A private sound server with nothing but a null sink; every player below talks to it.
export PULSE_RUNTIME_PATH="$work/pulse" PULSE_SERVER="unix:$work/pulse/native"
mkdir -p "$PULSE_RUNTIME_PATH"
HOME="$work" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" -L module-null-sink \
  >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { echo "pulseaudio did not start"; cat "$work/pulse.log"; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  Xvfb :96 -screen 0 1600x1000x24 >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:96
  for _ in $(seq 1 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
fi

now_ms() { date +%s%3N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Runs "$@" with a fresh home and prints the milliseconds from its start to its first output stream.
first_audio() {
  local home="$work/home.$RANDOM" events="$work/events" pid start opened=""
  mkdir -p "$home"
  pactl subscribe >"$events" 2>/dev/null &
  local watcher=$!
  sleep 0.2
  start=$(now_ms)
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
    "$@" >"$work/player.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 1500); do
    if grep -q "'new' on sink-input" "$events"; then opened=$(now_ms); break; fi
    sleep 0.01
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  # Let the server forget the stream before the next run.
  sleep 0.5
  if [ -z "$opened" ]; then echo "none"; tail -5 "$work/player.log" >&2; return; fi
  echo $((opened - start))
}

declare -A results
names=(mirelune mpv audacious)
for i in $(seq 1 "$runs"); do
  # One of each per round, so a slow moment of the machine falls on all three alike.
  results[mirelune]+="$(first_audio "$build/src/mirelune" "$url") "
  results[mpv]+="$(first_audio mpv --no-config --no-video --no-terminal --ao=pulse "$url") "
  results[audacious]+="$(first_audio audacious "$url") "
done
echo "cold start to first audio on $url, $runs runs (median, then every run, ms):"
for n in "${names[@]}"; do
  read -ra xs <<<"${results[$n]}"
  ok=(); for x in "${xs[@]}"; do [ "$x" != none ] && ok+=("$x"); done
  m="n/a"; [ ${#ok[@]} -gt 0 ] && m=$(printf '%s\n' "${ok[@]}" | median)
  printf '  %-10s %6s   (%s)\n' "$n" "$m" "${xs[*]}"
done
