# Shared by the playback scripts: builds the probe and starts a reference backend on loopback.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
probe_dir="${PROBE_DIR:-/tmp/mirelune-playprobe}"
server_bin="$build/server/mirelune-server"
cleanup_pids=()

build_probe() {
  local out
  out="$(mktemp)"
  if ! { cmake -S "$here" -B "$probe_dir" -G Ninja && cmake --build "$probe_dir" --parallel "${JOBS:-2}"; } >"$out" 2>&1; then
    echo "the playback probe did not build:" >&2
    tail -20 "$out" >&2
    rm -f "$out"
    exit 1
  fi
  rm -f "$out"
}

# Sets SERVER_URL; the server (and anything in cleanup_pids) is stopped when the script exits. Extra server
# options come from SERVER_ARGS.
start_server() {
  data="$(mktemp -d)"
  log="$data/server.log"
  # shellcheck disable=SC2086
  "$server_bin" --port 0 --data "$data/db" --media-cache "$build/test-media-cache" --allow-local-fetch \
    --token-lifetime 86400 \
    ${SERVER_ARGS:-} >"$log" 2>&1 &
  server_pid=$!
  trap 'kill "${cleanup_pids[@]}" $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; rm -rf "$data"' EXIT
  for _ in $(seq 1 600); do
    SERVER_URL="$(sed -n 's/^mirelune-server listening on \(http:\/\/[^ ]*\)$/\1/p' "$log" | head -1)"
    [ -n "$SERVER_URL" ] && return 0
    sleep 0.2
  done
  echo "server did not start:" >&2
  cat "$log" >&2
  exit 1
}

# Starts the mirror of the station at $1 as the development user alice, kept alive until the script exits; sets
# PLAYLIST_URL.
start_mirror() {
  local password
  password="$(sed -n 's/^dev user alice password \(.*\)$/\1/p' "$log" | head -1)"
  python3 "$here/mirror.py" "$SERVER_URL" alice "$password" "$1" --keepalive >"$data/mirror.out" &
  cleanup_pids+=($!)
  for _ in $(seq 1 300); do
    PLAYLIST_URL="$(head -1 "$data/mirror.out")"
    [ -n "$PLAYLIST_URL" ] && return 0
    sleep 0.2
  done
  echo "mirror did not start" >&2
  exit 1
}

# Sets PLAY_URL, what the memory scripts play: the station itself ("direct") or its mirror ("mirror"), aged by
# MIRROR_AGE seconds first.
choose_url() {
  local mode="$1" path="$2"
  if [ "$mode" = mirror ]; then
    start_mirror "$SERVER_URL$path"
    sleep "${MIRROR_AGE:-0}"
    PLAY_URL="$PLAYLIST_URL"
  else
    PLAY_URL="$SERVER_URL$path"
  fi
}
