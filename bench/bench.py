#!/usr/bin/env python3
"""The launcher's benchmarks, each side by side with its baseline in the same run.

Called by bench/run.sh once the tree and the launchers are built. Rounds are interleaved
(launcher, baseline, launcher, baseline, ...) so that a change in the machine's load hits
both sides alike. Every figure is printed as minimum and median; ratios are launcher over
baseline.
"""
import argparse
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import threading
import time

GOALS = {"cold": 1.15, "warm": 1.25}
MIB = 1 << 20


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def stats(values):
    return min(values), statistics.median(values)


class Bench:
    def __init__(self, args):
        self.root = args.root
        self.out = os.path.join(args.root, "out", "bench")
        self.rounds = args.rounds
        self.pack_rounds = args.pack_rounds
        self.packer = os.path.join(args.host_build, "build", "packer", "zepril-pack")
        self.wine = os.environ["WINE_LOADER"]
        user = pwd.getpwuid(os.getuid()).pw_name
        self.cache = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", user, "AppData", "Local")
        self.win_cache = f"C:\\users\\{user}\\AppData\\Local"
        self.measure_exe = os.path.join(self.out, "bin", "measure.exe")
        self.launcher = os.path.join(self.out, "ZeprilBench.exe")
        self.tiny = os.path.join(self.out, "ZeprilTiny.exe")
        self.aligned = os.path.join(self.out, "ZeprilBenchAligned.exe")
        self.zstd_exe = os.path.join(self.root, "out", "deps", "zstd", "programs", "zstd.exe")
        self.tree = os.path.join(self.out, "tree")
        self.unpacked = os.path.join(self.cache, "zepril-bench")
        self.zstd_dir = os.path.join(self.cache, "zepril-bench-zstd")
        self.threads = os.cpu_count()
        self.rows = []

    # -- running things ---------------------------------------------------------------------
    def measure(self, command, poll_ms=None):
        """Runs a Windows command line through measure.exe; returns its figures."""
        line = [self.wine, self.measure_exe]
        if poll_ms is not None:
            line += ["--poll-ms", str(poll_ms)]
        result = subprocess.run(line + command, capture_output=True, text=True)
        figures = {}
        for word in result.stdout.split():
            key, _, value = word.partition("=")
            if value.isdigit():
                figures[key] = int(value)
        if result.returncode != 0 or figures.get("exit") != 0:
            sys.exit(f"bench: {' '.join(command)} failed: {result.stdout.strip()} {result.stderr.strip()}")
        return figures

    def timed(self, command, **kwargs):
        start = time.perf_counter()
        subprocess.run(command, check=True, **kwargs)
        return time.perf_counter() - start

    def run_launcher(self, poll_ms=None, launcher=None):
        return self.measure([win_path(launcher or self.launcher)], poll_ms)

    def zstd_decode_to_file(self, extra=(), poll_ms=None):
        os.makedirs(self.zstd_dir, exist_ok=True)
        target = os.path.join(self.zstd_dir, "entries.bin")
        if os.path.exists(target):
            os.remove(target)
        return self.measure([win_path(self.zstd_exe), "-d", "-q", "-f", *extra, win_path(self.frame),
                             "-o", self.win_cache + "\\zepril-bench-zstd\\entries.bin"], poll_ms)

    def zstd_decode_only(self, extra=(), poll_ms=None):
        return self.measure([win_path(self.zstd_exe), "-d", "-t", "-q", *extra, win_path(self.frame)], poll_ms)

    def clear_unpacked(self):
        shutil.rmtree(self.unpacked, ignore_errors=True)

    # -- the payload ------------------------------------------------------------------------
    def pack_round(self):
        packed = os.path.join(self.out, "attached-again.bin")
        seconds = self.timed([self.packer, "--quiet", self.tree, "Main.exe", packed])
        if open(packed, "rb").read() != open(self.attached, "rb").read():
            sys.exit("bench: the packer wrote another payload for the same tree")
        return seconds

    def host_zstd_round(self):
        with open(self.stream, "rb") as src, open(self.host_frame, "wb") as dst:
            return self.timed(["zstd", "-q", "-19", f"-T{self.threads}", f"--zstd=wlog={self.window_log}", "-c"],
                              stdin=src, stdout=dst)

    def read_payload(self):
        self.attached = os.path.join(self.out, "attached.bin")
        self.frame = os.path.join(self.out, "frame.zst")
        self.stream = os.path.join(self.out, "entries.bin")
        self.host_frame = os.path.join(self.out, "host-zstd.zst")
        data = open(self.attached, "rb").read()
        for launcher in (self.launcher, self.aligned):
            image = open(launcher, "rb").read()
            at = image.find(data[:4096])
            if at < 0 or image[at:at + len(data)] != data:
                sys.exit(f"bench: {launcher} does not carry the payload that the packer writes for the tree")
            del image
        frame = data[3:len(data) - 12]
        with open(self.frame, "wb") as out:
            out.write(frame)
        descriptor = frame[4]
        if descriptor & 0x20:
            sys.exit("bench: single-segment frame; no window descriptor")
        window_descriptor = frame[5]
        self.window_log = 10 + (window_descriptor >> 3)
        self.window = (1 << self.window_log) + ((1 << self.window_log) >> 3) * (window_descriptor & 7)
        subprocess.run(["zstd", "-d", "-q", "-f", self.frame, "-o", self.stream], check=True)
        self.payload_length = len(data)
        self.frame_length = len(frame)
        self.stream_length = os.path.getsize(self.stream)
        print(f"payload: {self.payload_length} bytes; frame {self.frame_length} bytes, header descriptor "
              f"0x{descriptor:02x}, window descriptor 0x{window_descriptor:02x} (window {self.window} = "
              f"2^{self.window_log}); entry stream {self.stream_length} bytes")

    # -- the figures ------------------------------------------------------------------------
    def row(self, name, ours, baseline_name, theirs, unit="s", goal=None):
        self.rows.append((name, ours, baseline_name, theirs, unit, goal))

    def print_rows(self):
        print()
        print(f"{'measure':<24} {'n':>2} {'min':>9} {'median':>9}   {'baseline':<34} {'min':>9} {'median':>9}"
              f"   {'ratio min':>9} {'ratio med':>9}  goal")
        for name, ours, baseline_name, theirs, unit, goal in self.rows:
            omin, omed = stats(ours)
            bmin, bmed = stats(theirs)
            scale = 1 if unit == "s" else MIB
            goal_text = ""
            if goal is not None:
                goal_text = f"<= {goal:.2f}x: {'met' if omed / bmed <= goal else 'MISSED'} (median)"
            print(f"{name:<24} {len(ours):>2} {omin / scale:>8.3f}{unit[0]} {omed / scale:>8.3f}{unit[0]}   "
                  f"{baseline_name:<34} {bmin / scale:>8.3f}{unit[0]} {bmed / scale:>8.3f}{unit[0]}   "
                  f"{omin / bmin:>9.3f} {omed / bmed:>9.3f}  {goal_text}")

    def start_stop_rounds(self):
        cold, cold_zstd, cold_sync, warm, warm_zstd, warm_sync = [], [], [], [], [], []
        cold_aligned, warm_aligned = [], []
        # One unmeasured pass first: the page cache then holds the frame, the launcher and Wine.
        self.clear_unpacked()
        self.run_launcher()
        self.zstd_decode_to_file()
        for _ in range(self.rounds):
            self.clear_unpacked()
            cold.append(self.run_launcher()["wall_us"] / 1e6)
            cold_zstd.append(self.zstd_decode_to_file()["wall_us"] / 1e6)
            cold_sync.append(self.zstd_decode_to_file(["--no-asyncio"])["wall_us"] / 1e6)
            warm.append(self.run_launcher()["wall_us"] / 1e6)
            warm_zstd.append(self.zstd_decode_only()["wall_us"] / 1e6)
            warm_sync.append(self.zstd_decode_only(["--no-asyncio"])["wall_us"] / 1e6)
            self.clear_unpacked()
            cold_aligned.append(self.run_launcher(launcher=self.aligned)["wall_us"] / 1e6)
            warm_aligned.append(self.run_launcher(launcher=self.aligned)["wall_us"] / 1e6)
        self.row("cold start", cold, "zstd.exe -d -o file", cold_zstd, goal=GOALS["cold"])
        self.row("cold start", cold, "zstd.exe -d -o file --no-asyncio", cold_sync)
        self.row("warm start", warm, "zstd.exe -d -t (decode only)", warm_zstd, goal=GOALS["warm"])
        self.row("warm start", warm, "zstd.exe -d -t --no-asyncio", warm_sync)
        self.row("cold, aligned image", cold_aligned, "zstd.exe -d -o file", cold_zstd, goal=GOALS["cold"])
        self.row("warm, aligned image", warm_aligned, "zstd.exe -d -t (decode only)", warm_zstd, goal=GOALS["warm"])

    def phase_rounds(self):
        """Where a start's time goes: the launcher's phases timed one by one under the same Wine
        (bench/phases.cpp), and the fixed cost of a start (a launcher with a one-file payload,
        which also starts its child, against starting that child directly)."""
        names = []
        data = open(self.stream, "rb").read()
        pos = 0
        while True:
            end = pos
            while data[end:end + 2] != b"\0\0":
                end += 2
            name = data[pos:end].decode("utf-16-le")
            pos = end + 2
            if not name:
                break
            size = int.from_bytes(data[pos:pos + 8], "little")
            pos += 12 + size
            names.append(f"{size} {name}")
        del data
        listing = os.path.join(self.out, "entries.list")
        with open(listing, "w") as out:
            out.write("\n".join(names) + "\n")
        phases = os.path.join(self.out, "bin", "phases.exe")
        scratch = os.path.join(self.cache, "zepril-bench-scratch")
        figures = {}
        self.clear_unpacked()
        self.run_launcher()  # the tree to check
        for _ in range(max(1, min(self.rounds, 3))):
            shutil.rmtree(scratch, ignore_errors=True)
            result = subprocess.run([self.wine, phases, win_path(self.frame), win_path(listing),
                                     self.win_cache + "\\zepril-bench", self.win_cache + "\\zepril-bench-scratch"],
                                    capture_output=True, text=True, check=True)
            for word in result.stdout.split():
                key, _, value = word.partition("=")
                if key.endswith("_s"):
                    figures.setdefault(key[:-2], []).append(float(value))
        shutil.rmtree(scratch, ignore_errors=True)
        fixed, child = [], []
        for _ in range(self.rounds):
            fixed.append(self.measure([win_path(self.tiny)])["wall_us"] / 1e6)
            child.append(self.measure([win_path(os.path.join(self.out, "bin", "bench_child.exe"))])["wall_us"] / 1e6)
        median = {key: statistics.median(values) for key, values in figures.items()}
        self.phases = median
        print()
        print(f"phases ({len(figures['decode'])} rounds, median, {len(names)} files): "
              f"decode {median['decode']:.3f}s; file check: calls {median['open']:.3f}s, with CRC-32 "
              f"{median['check']:.3f}s; writing the files {median['write']:.3f}s; CRC-32 of the stream in "
              f"memory {median['crc']:.3f}s; a start with a one-file payload {statistics.median(fixed):.3f}s "
              f"(the child alone {statistics.median(child):.3f}s)")
        warm = statistics.median(fixed) + median["decode"] + median["check"]
        cold = statistics.median(fixed) + median["decode"] + median["write"] + median["crc"]
        print(f"  sum of the parts: warm ~ start + decode + check = {warm:.3f}s; "
              f"cold ~ start + decode + write + CRC-32 = {cold:.3f}s")

    def memory_rounds(self):
        """Peak private bytes as Wine reports them (sampled every millisecond), with the Linux
        view of the same process (RssAnon, sampled from /proc) as a cross-check."""
        rounds = max(1, min(self.rounds, 3))
        cold, warm, zstd_file, trivial, linux_cold, aligned_cold = [], [], [], [], [], []
        for _ in range(rounds):
            self.clear_unpacked()
            sampler = ProcSampler(os.path.basename(self.launcher))
            sampler.start()
            cold.append(self.run_launcher(poll_ms=1)["peak_private"])
            linux_cold.append(sampler.stop())
            warm.append(self.run_launcher(poll_ms=1)["peak_private"])
            zstd_file.append(self.zstd_decode_to_file(poll_ms=1)["peak_private"])
            self.clear_unpacked()
            aligned_cold.append(self.run_launcher(poll_ms=1, launcher=self.aligned)["peak_private"])
            trivial.append(self.measure([win_path(os.path.join(self.out, "bin", "bench_child.exe"))], 1)["peak_private"])
        limit = self.window + 8 * MIB
        self.row("peak private, cold", cold, "frame window + 8 MiB", [limit], unit="MiB", goal=1.0)
        self.row("peak private, warm", warm, "frame window + 8 MiB", [limit], unit="MiB", goal=1.0)
        self.row("peak private, cold", cold, "zstd.exe -d -o file", zstd_file, unit="MiB")
        self.row("Linux RssAnon, cold", linux_cold, "frame window + 8 MiB", [limit], unit="MiB")
        self.row("peak private, aligned", aligned_cold, "frame window + 8 MiB", [limit], unit="MiB", goal=1.0)
        self.row("Wine floor (a no-op)", trivial, "frame window", [self.window], unit="MiB")

    def size_figures(self):
        size = os.path.getsize(self.tiny)
        sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", self.tiny], capture_output=True, text=True,
                                  check=True).stdout
        parts = []
        code = 0
        for line in sections.splitlines():
            words = line.split()
            if len(words) >= 3 and words[0].isdigit() and words[1].startswith("."):
                length = int(words[2], 16)
                parts.append(f"{words[1]} {length}")
                if words[1] == ".text":
                    code = length
        big = os.path.getsize(self.launcher)
        print()
        print(f"launcher without payload (tiny payload): {size} bytes = {size / 1024:.1f} KiB "
              f"(goal < 256 KiB: {'met' if size < 256 * 1024 else 'MISSED'}); .text {code} bytes; sections: "
              + ", ".join(parts))
        print(f"benchmark launcher: {big} bytes = payload {self.payload_length} + {big - self.payload_length} "
              f"of its own")

    def pack_figures(self):
        packs, hosts = [], []
        for _ in range(self.pack_rounds):
            packs.append(self.pack_round())
            hosts.append(self.host_zstd_round())
        self.row("packer (whole tree)", packs, f"zstd -19 -T{self.threads} --zstd=wlog={self.window_log}", hosts)
        print(f"frames: packer {self.frame_length} bytes, host zstd {os.path.getsize(self.host_frame)} bytes")


class ProcSampler(threading.Thread):
    """Largest RssAnon (anonymous resident memory) of the Wine process whose command line
    names the launcher."""

    def __init__(self, name):
        super().__init__(daemon=True)
        self.target = name.encode()
        self.done = threading.Event()
        self.peak = 0

    def run(self):
        pid = None
        while not self.done.is_set():
            if pid is None:
                pid = self.find()
                if pid is None:
                    time.sleep(0.001)
                    continue
            try:
                with open(f"/proc/{pid}/status") as status:
                    for line in status:
                        if line.startswith("RssAnon:"):
                            self.peak = max(self.peak, int(line.split()[1]) * 1024)
            except OSError:
                pid = None
            time.sleep(0.001)

    def find(self):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    words = cmdline.read().split(b"\0")
            except OSError:
                continue
            if words and words[0].endswith(self.target):
                return int(entry)
        return None

    def stop(self):
        self.done.set()
        self.join()
        return self.peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--host-build", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--pack-rounds", type=int, default=3)
    bench = Bench(parser.parse_args())
    print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.2f} at start; "
          f"{subprocess.run([bench.wine, '--version'], capture_output=True, text=True).stdout.strip()}")
    bench.read_payload()
    bench.start_stop_rounds()
    bench.phase_rounds()
    bench.memory_rounds()
    bench.pack_figures()
    bench.print_rows()
    bench.size_figures()
    print(f"load {os.getloadavg()[0]:.2f} at the end (other work on the machine makes the times noisy)")


if __name__ == "__main__":
    main()
