#!/usr/bin/env python3
"""Play -> playing on a local live station, three ways, each side by side with the mpv command in one run:
the station's own stream ("direct"), a mirror started for this play ("new mirror": the start request included, as
the program makes it) and a mirror that has been running for a while ("joined mirror").

    latency.py PROBE BASE_URL PASSWORD PATH RUNS AGED_PLAYLIST_URL"""
import os, statistics, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mirror  # noqa: E402


def engine_ms(probe, url):
    """The program's engine, created inside the measured time (a cold start, as a new mpv process is)."""
    out = subprocess.run([probe, "latency", url, "1"], capture_output=True, text=True, timeout=120).stdout
    for line in out.splitlines():
        parts = line.split()  # "run 1 cold_ms 123.4"
        if len(parts) == 4 and parts[2] == "cold_ms" and float(parts[3]) >= 0:
            return float(parts[3])
    return None


def mpv_ms(url):
    t0 = time.monotonic()
    p = subprocess.Popen(["mpv", "--no-video", "--ao=null", "--no-config", "--msg-level=all=v", url],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    ms = None
    for line in p.stdout:
        if "playback restart complete" in line:
            ms = (time.monotonic() - t0) * 1000
            break
    p.kill()
    p.wait()
    return ms


def main():
    probe, base, password, path, runs, aged = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
    token = mirror.sign_in(base, "alice", password)

    def new_mirror(tag):
        t0 = time.monotonic()
        started = mirror.post(base, "/api/radio/hls/start", token, {"url": f"{base}{path}?station={tag}"})
        return started["playlistUrl"], (time.monotonic() - t0) * 1000

    results = {}
    for case in ("direct", "new mirror", "joined mirror"):
        for player in ("engine", "mpv"):
            results[(case, player)] = []
    for i in range(runs):
        for player in ("engine", "mpv"):
            measure = (lambda u: engine_ms(probe, u)) if player == "engine" else mpv_ms
            direct = measure(base + path)
            url, start_ms = new_mirror(f"lat{i}{player}")
            fresh = measure(url)
            joined = measure(aged)
            for case, ms in (("direct", direct), ("new mirror", fresh and fresh + start_ms), ("joined mirror", joined)):
                print(f"run {i + 1} {player} {case}: {ms:.0f} ms" if ms else f"run {i + 1} {player} {case}: failed",
                      flush=True)
                if ms:
                    results[(case, player)].append(ms)
    print("median ms          engine     mpv   ratio")
    for case in ("direct", "new mirror", "joined mirror"):
        e, m = (statistics.median(results[(case, p)]) if results[(case, p)] else float("nan") for p in ("engine", "mpv"))
        print(f"{case:15} {e:9.0f} {m:7.0f} {e / m:7.2f}")


if __name__ == "__main__":
    main()
