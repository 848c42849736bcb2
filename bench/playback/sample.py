#!/usr/bin/env python3
"""Plays URL with the program's engine (playprobe play) and, side by side, with the mpv command, sampling resident
memory and open file descriptors of both every INTERVAL seconds for SECONDS.

    sample.py PROBE URL SECONDS INTERVAL [--no-mpv]"""
import os, subprocess, sys, time


def rss_mb(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return float("nan")


def fds(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def summary(name, samples):
    after = [mb for t, mb in samples if t >= 60]
    at_minute = after[0] if after else float("nan")
    print(f"{name}: start {samples[0][1]:.1f} MB, at 1 min {at_minute:.1f} MB, max after {max(after, default=0):.1f} MB,"
          f" end {samples[-1][1]:.1f} MB, growth after 1 min {max(after, default=0) - at_minute:.1f} MB")


def main():
    probe, url, seconds, interval = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    with_mpv = "--no-mpv" not in sys.argv
    engine = subprocess.Popen([probe, "play", url, str(seconds + 5)], stdout=subprocess.PIPE, text=True)
    mpv = None
    if with_mpv:
        mpv = subprocess.Popen(["mpv", "--no-video", "--ao=null", "--no-config", "--really-quiet", url],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = engine.stdout.readline().strip()  # "playing after N ms" or a failure
    print(f"engine: {first}", flush=True)
    if not first.startswith("playing"):
        if mpv:
            mpv.kill()
        sys.exit(1)
    start = time.monotonic()
    samples, mpv_samples, fd_counts = [], [], []
    print("elapsed_s engine_rss_mb engine_fds" + (" mpv_rss_mb" if mpv else ""), flush=True)
    while True:
        t = round(time.monotonic() - start)
        samples.append((t, rss_mb(engine.pid)))
        fd_counts.append(fds(engine.pid))
        line = f"{t} {samples[-1][1]:.1f} {fd_counts[-1]}"
        if mpv:
            mpv_samples.append((t, rss_mb(mpv.pid)))
            line += f" {mpv_samples[-1][1]:.1f}"
        print(line, flush=True)
        if t >= seconds:
            break
        time.sleep(max(0.0, start + len(samples) * interval - time.monotonic()))
    print(engine.stdout.readline().strip() or "engine: no end report")
    engine.kill()
    if mpv:
        mpv.kill()
    summary("engine", samples)
    print(f"engine fds: min {min(fd_counts)}, max {max(fd_counts)}")
    if mpv:
        summary("mpv command", mpv_samples)


if __name__ == "__main__":
    main()
