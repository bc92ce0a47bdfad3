#!/usr/bin/env python3
"""Where a start's time goes between the launcher's process and the wineserver: for cold and
warm starts of a launcher (and decode-only zstd.exe as a reference), the wall time, the CPU time
of the launcher's Linux process (all its threads, the last sample of /proc/<pid>/stat taken every
millisecond while it runs) and that of the session's wineserver (its /proc/<pid>/stat before and
after). Not part of bench/run.sh; run after it, with the benchmark's launchers in out/bench:

    bash bench/cpu_split.sh [ROUNDS]

Wall times are noisy as in the benchmark; the CPU times say which side is busy.
"""
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid, task=None):
    path = f"/proc/{pid}/stat" if task is None else f"/proc/{pid}/task/{task}/stat"
    with open(path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def wineserver_pid(prefix):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as comm:
                if not comm.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if f"WINEPREFIX={prefix}".encode() in environ.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    sys.exit("cpu_split: no wineserver of this prefix")


class CpuSampler(threading.Thread):
    """The last CPU time read of the process whose command line starts with the program, and of
    its busiest thread."""

    def __init__(self, name):
        super().__init__(daemon=True)
        self.target = name.encode()
        self.done = threading.Event()
        self.cpu = 0.0
        self.threads = {}

    def run(self):
        pid = None
        while not self.done.is_set():
            if pid is None:
                pid = self.find()
            if pid is not None:
                try:
                    self.cpu = cpu_seconds(pid)
                    for task in os.listdir(f"/proc/{pid}/task"):
                        self.threads[task] = cpu_seconds(pid, task)
                except OSError:
                    pid = None
            time.sleep(0.001)

    def find(self):
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                        if cmdline.read().split(b"\0")[0].endswith(self.target):
                            return int(entry)
                except OSError:
                    pass
        return None

    def stop(self):
        self.done.set()
        self.join()
        return self.cpu, max(self.threads.values(), default=0.0), len(self.threads)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "out", "bench")
    wine, prefix = os.environ["WINE_LOADER"], os.environ["WINEPREFIX"]
    user = pwd.getpwuid(os.getuid()).pw_name
    unpacked = os.path.join(prefix, "drive_c", "users", user, "AppData", "Local", "zepril-bench")
    server = wineserver_pid(prefix)

    def win(path):
        return "Z:" + path.replace("/", "\\")

    def one(command, name):
        sampler = CpuSampler(name)
        sampler.start()
        before = cpu_seconds(server)
        result = subprocess.run([wine, os.path.join(out, "bin", "measure.exe"), *command], capture_output=True,
                                text=True, check=True)
        server_cpu = cpu_seconds(server) - before
        wall = int(result.stdout.split("wall_us=")[1].split()[0]) / 1e6
        own, busiest, threads = sampler.stop()
        return wall, own, busiest, threads, server_cpu

    launchers = [("default", os.path.join(out, "ZeprilBench.exe")), ("indexed", os.path.join(out, "ZeprilBenchIndexed.exe"))]
    figures = {}
    zstd = os.path.join(root, "out", "deps", "zstd", "programs", "zstd.exe")
    for _ in range(rounds):
        for label, launcher in launchers:
            shutil.rmtree(unpacked, ignore_errors=True)
            figures.setdefault(f"cold, {label}", []).append(one([win(launcher)], os.path.basename(launcher)))
            figures.setdefault(f"warm, {label}", []).append(one([win(launcher)], os.path.basename(launcher)))
        figures.setdefault("zstd.exe -d -t", []).append(
            one([win(zstd), "-d", "-t", "-q", win(os.path.join(out, "frame.zst"))], "zstd.exe"))
    shutil.rmtree(unpacked, ignore_errors=True)
    print(f"{'start':<16} {'wall':>8} {'process CPU':>12} {'busiest thread':>15} {'threads':>8} "
          f"{'wineserver CPU':>15}   (medians of {rounds} rounds)")
    for name, rows in figures.items():
        wall, own, busiest, threads, srv = (statistics.median(column) for column in zip(*rows))
        print(f"{name:<16} {wall:>7.3f}s {own:>11.3f}s {busiest:>14.3f}s {threads:>8.0f} {srv:>14.3f}s")


if __name__ == "__main__":
    main()
