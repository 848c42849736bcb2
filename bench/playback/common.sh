# Shared by the playback scripts: builds the probe and starts a reference backend on loopback.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
probe_dir="${PROBE_DIR:-/tmp/mirelune-playprobe}"
server_bin="$build/server/mirelune-server"

build_probe() {
  cmake -S "$here" -B "$probe_dir" -G Ninja >/dev/null
  cmake --build "$probe_dir" --parallel "${JOBS:-2}" >/dev/null
}

# Sets SERVER_URL; the server is stopped when the script exits.
start_server() {
  data="$(mktemp -d)"
  log="$data/server.log"
  "$server_bin" --port 0 --data "$data/db" --media-cache "$build/test-media-cache" --allow-local-fetch >"$log" 2>&1 &
  server_pid=$!
  trap 'kill $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; rm -rf "$data"' EXIT
  for _ in $(seq 1 600); do
    SERVER_URL="$(sed -n 's/^mirelune-server listening on \(http:\/\/[^ ]*\)$/\1/p' "$log" | head -1)"
    [ -n "$SERVER_URL" ] && return 0
    sleep 0.2
  done
  echo "server did not start:" >&2
  cat "$log" >&2
  exit 1
}
