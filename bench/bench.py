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
# What runs through the scanner stand-in: the phases' writer on 1, 4 and 6 threads, a cold start.
SCANNER_RUNS = {"w1": "phases writer, 1 thread", "w4": "phases writer, 4 threads",
                "w6": "phases writer, 6 threads", "cold": "cold start, default launcher"}
MIB = 1 << 20


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def stats(values):
    return min(values), statistics.median(values)


def add_figures(figures, one_run):
    for key, value in one_run.items():
        figures.setdefault(key, []).append(value)


def best_of(median, prefix):
    """(thread count, seconds) of the fastest of the passes named prefix<N>."""
    passes = [(value, int(key[len(prefix):])) for key, value in median.items() if key.startswith(prefix)]
    seconds, threads = min(passes)
    return threads, seconds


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
        self.unaligned = os.path.join(self.out, "ZeprilBenchUnaligned.exe")
        self.indexed = os.path.join(self.out, "ZeprilBenchIndexed.exe")
        self.zstd_exe = os.path.join(self.root, "out", "deps", "zstd", "programs", "zstd.exe")
        self.tree = os.path.join(self.out, "tree")
        self.unpacked = os.path.join(self.cache, "zepril-bench")
        self.zstd_dir = os.path.join(self.cache, "zepril-bench-zstd")
        self.threads = os.cpu_count()
        self.rows = []
        self.scanner_mount = args.scanner_mount
        self.scanner_drive = args.scanner_drive
        self.scanner_delay_us = args.scanner_delay_us
        self.scanner_rounds_count = args.scanner_rounds
        self.scanner_launcher = os.path.join(self.out, "ZeprilBenchScanner.exe")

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
        alignments = []
        # Every launcher but the unaligned one must hold the payload in a section whose raw data
        # starts on a page (so that Wine maps it), whatever the header's file alignment; the
        # unaligned one is linked with file alignment 512 on purpose.
        launchers = [(self.launcher, True), (self.indexed, True), (self.unaligned, False)]
        if self.scanner_mount:
            launchers.append((self.scanner_launcher, True))
        for launcher, paged in launchers:
            image = open(launcher, "rb").read()
            at = image.find(data[:4096])
            if at < 0 or image[at:at + len(data)] != data:
                sys.exit(f"bench: {launcher} does not carry the payload that the packer writes for the tree")
            del image
            alignment = file_alignment(launcher)
            section, offset = section_at(launcher, at)
            if paged and offset % 4096 != 0:
                sys.exit(f"bench: {launcher} holds the payload in {section} at file offset 0x{offset:x}, not on a page")
            if not paged and alignment != 512:
                sys.exit(f"bench: {launcher} has file alignment {alignment}, expected 512")
            alignments.append(f"{os.path.basename(launcher)} {alignment} (payload in {section} at 0x{offset:x})")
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
        print("file alignment of the launchers (same payload in each): " + ", ".join(alignments))

    # -- the figures ------------------------------------------------------------------------
    def row(self, name, ours, baseline_name, theirs, unit="s", goal=None):
        self.rows.append((name, ours, baseline_name, theirs, unit, goal))

    def section(self, title):
        self.rows.append(title)

    def print_rows(self):
        print()
        print(f"{'measure':<24} {'n':>2} {'min':>9} {'median':>9}   {'baseline':<34} {'min':>9} {'median':>9}"
              f"   {'ratio min':>9} {'ratio med':>9}  goal")
        for row in self.rows:
            if isinstance(row, str):
                print(f"-- {row}")
                continue
            name, ours, baseline_name, theirs, unit, goal = row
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
        """Cold and warm starts of the three launchers and the zstd baselines, one of each per
        round. The warm starts of the default and the indexed launcher follow each other on the
        same up-to-date tree, between the decode-only baselines."""
        t = {key: [] for key in ("cold", "cold_zstd", "cold_sync", "warm", "warm_zstd", "warm_sync",
                                 "cold_indexed", "warm_indexed", "cold_unaligned", "warm_unaligned")}

        def seconds(figures):
            return figures["wall_us"] / 1e6

        # One unmeasured pass first: the page cache then holds the frame, the launchers and Wine.
        self.clear_unpacked()
        self.run_launcher()
        self.run_launcher(launcher=self.indexed)
        self.run_launcher(launcher=self.unaligned)
        self.zstd_decode_to_file()
        self.zstd_decode_only()
        for _ in range(self.rounds):
            self.clear_unpacked()
            t["cold"].append(seconds(self.run_launcher()))
            t["cold_zstd"].append(seconds(self.zstd_decode_to_file()))
            t["cold_sync"].append(seconds(self.zstd_decode_to_file(["--no-asyncio"])))
            t["warm"].append(seconds(self.run_launcher()))
            t["warm_zstd"].append(seconds(self.zstd_decode_only()))
            t["warm_indexed"].append(seconds(self.run_launcher(launcher=self.indexed)))
            t["warm_sync"].append(seconds(self.zstd_decode_only(["--no-asyncio"])))
            self.clear_unpacked()
            t["cold_indexed"].append(seconds(self.run_launcher(launcher=self.indexed)))
            self.clear_unpacked()
            t["cold_unaligned"].append(seconds(self.run_launcher(launcher=self.unaligned)))
            t["warm_unaligned"].append(seconds(self.run_launcher(launcher=self.unaligned)))
        self.times = t

    def start_rows(self):
        t = self.times
        self.section("default launcher (image aligned to 4096, as built now)")
        self.row("cold start", t["cold"], "zstd.exe -d -o file", t["cold_zstd"], goal=GOALS["cold"])
        self.row("cold start", t["cold"], "zstd.exe -d -o file --no-asyncio", t["cold_sync"])
        self.row("warm start", t["warm"], "zstd.exe -d -t (decode only)", t["warm_zstd"], goal=GOALS["warm"])
        self.row("warm start", t["warm"], "zstd.exe -d -t --no-asyncio", t["warm_sync"])
        self.section("indexed warm start (ZEPRIL_INDEXED_WARM_START=ON) against the default launcher")
        self.row("warm, indexed", t["warm_indexed"], "warm start, default launcher", t["warm"])
        self.row("warm, indexed", t["warm_indexed"], "zstd.exe -d -t (decode only)", t["warm_zstd"],
                 goal=GOALS["warm"])
        self.row("warm, indexed", t["warm_indexed"], "zstd.exe -d -t --no-asyncio", t["warm_sync"])
        self.row("cold, indexed", t["cold_indexed"], "cold start, default launcher", t["cold"])
        self.row("cold, indexed", t["cold_indexed"], "zstd.exe -d -o file", t["cold_zstd"], goal=GOALS["cold"])
        self.section("unaligned (before): file alignment 512, as linked before; against the default launcher")
        self.row("cold, unaligned", t["cold_unaligned"], "cold start, default launcher", t["cold"])
        self.row("warm, unaligned", t["warm_unaligned"], "warm start, default launcher", t["warm"])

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
        self.listing = listing
        self.files = len(names)
        phases = os.path.join(self.out, "bin", "phases.exe")
        scratch = os.path.join(self.cache, "zepril-bench-scratch")
        figures = {}
        self.clear_unpacked()
        self.run_launcher()  # the tree to check
        for _ in range(max(1, min(self.rounds, 3))):
            shutil.rmtree(scratch, ignore_errors=True)
            add_figures(figures, self.phases_exe([win_path(self.frame), win_path(listing),
                                                  self.win_cache + "\\zepril-bench",
                                                  self.win_cache + "\\zepril-bench-scratch"]))
        shutil.rmtree(scratch, ignore_errors=True)
        fixed, child = [], []
        for _ in range(self.rounds):
            fixed.append(self.measure([win_path(self.tiny)])["wall_us"] / 1e6)
            child.append(self.measure([win_path(os.path.join(self.out, "bin", "bench_child.exe"))])["wall_us"] / 1e6)
        median = {key: statistics.median(values) for key, values in figures.items()}
        self.phases = median
        self.one_file_start = statistics.median(fixed)
        self.best_write = best_of(median, "write_t")
        self.best_check = best_of(median, "read_t")
        print()
        print(f"phases ({len(figures['decode'])} rounds, median, {len(names)} files): "
              f"decode {median['decode']:.3f}s; file check: calls {median['open']:.3f}s, with CRC-32 "
              f"{median['check']:.3f}s; decoding and checking in turn {median['interleaved']:.3f}s; "
              f"writing the files {median['write']:.3f}s; CRC-32 of the stream in "
              f"memory {median['crc']:.3f}s; a start with a one-file payload {self.one_file_start:.3f}s "
              f"(the child alone {statistics.median(child):.3f}s)")
        for prefix, what, best in (("write_t", "write pass on N threads (create, 1 MiB writes, close)",
                                    self.best_write),
                                   ("read_t", "check pass on N threads (open, ReadFile into a reused 1 MiB "
                                    "buffer, CRC-32, close)", self.best_check)):
            passes = sorted((int(key[len(prefix):]), value) for key, value in median.items() if key.startswith(prefix))
            print(f"  {what}: " + ", ".join(f"{n}: {value:.3f}s" for n, value in passes)
                  + f"; best {best[1]:.3f}s ({best[0]} threads)")
        warm = self.one_file_start + median["decode"] + median["check"]
        cold = self.one_file_start + median["decode"] + median["write"] + median["crc"]
        print(f"  sum of the parts: warm ~ start + decode + check = {warm:.3f}s; "
              f"cold ~ start + decode + write + CRC-32 = {cold:.3f}s")

    def phases_exe(self, arguments):
        """One run of phases.exe; returns its name_s figures in seconds."""
        phases = os.path.join(self.out, "bin", "phases.exe")
        result = subprocess.run([self.wine, phases, *arguments], capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"bench: phases.exe {' '.join(arguments)} failed: {result.stdout.strip()} {result.stderr.strip()}")
        figures = {}
        for word in result.stdout.split():
            key, _, value = word.partition("=")
            if key.endswith("_s"):
                figures[key[:-2]] = float(value)
        return figures

    # -- the scanner stand-in -----------------------------------------------------------------
    def scanner_set(self, delay_us):
        """Sets the stand-in's close delay and resets its count of delayed closes."""
        os.setxattr(self.scanner_mount, "user.scanner.delay_us", str(delay_us).encode())
        os.setxattr(self.scanner_mount, "user.scanner.delayed", b"0")

    def scanner_delayed(self):
        """The count of delayed closes since the last scanner_set, and the seconds they slept."""
        return (int(os.getxattr(self.scanner_mount, "user.scanner.delayed")),
                int(os.getxattr(self.scanner_mount, "user.scanner.slept_us")) / 1e6)

    def scanner_rounds(self):
        """Through the FUSE stand-in (bench/scanner_fs.c), with and without its close delay, rounds
        interleaved and the order alternating: first the phases' writer on 1, 4 and 6 threads,
        then the cold start of a launcher that unpacks into the mount."""
        if not self.scanner_mount:
            self.scanner = None
            return
        delay = self.scanner_delay_us
        s = {f"{name}_{part}": [] for name in SCANNER_RUNS for part in ("off", "on", "count", "slept")}
        scratch = os.path.join(self.scanner_mount, "phases-scratch")
        unpacked = os.path.join(self.scanner_mount, "zepril-bench")
        drive = self.scanner_drive
        for round_ in range(max(1, min(self.rounds, 3))):
            for on in ((False, True) if round_ % 2 == 0 else (True, False)):
                for threads in (1, 4, 6):
                    self.scanner_set(delay if on else 0)
                    figures = self.phases_exe([win_path(self.frame), win_path(self.listing), drive + "\\zepril-bench",
                                               drive + "\\phases-scratch", "--passes", "write_threads",
                                               "--threads", str(threads)])
                    s[f"w{threads}_{'on' if on else 'off'}"].append(figures[f"write_t{threads}"])
                    if on:
                        count, slept = self.scanner_delayed()
                        s[f"w{threads}_count"].append(count)
                        s[f"w{threads}_slept"].append(slept)
        shutil.rmtree(scratch, ignore_errors=True)
        # One unmeasured start first, so that the page cache holds the launcher under this drive too.
        self.scanner_set(0)
        shutil.rmtree(unpacked, ignore_errors=True)
        self.run_launcher(launcher=self.scanner_launcher)
        for round_ in range(self.scanner_rounds_count):
            for on in ((False, True) if round_ % 2 == 0 else (True, False)):
                shutil.rmtree(unpacked, ignore_errors=True)
                self.scanner_set(delay if on else 0)
                s[f"cold_{'on' if on else 'off'}"].append(self.run_launcher(launcher=self.scanner_launcher)["wall_us"] / 1e6)
                if on:
                    count, slept = self.scanner_delayed()
                    s["cold_count"].append(count)
                    s["cold_slept"].append(slept)
        self.scanner_set(0)
        shutil.rmtree(unpacked, ignore_errors=True)
        self.scanner = s

    def scanner_share(self, name):
        """Share of the added close latency hidden: (files x delay - added time) / (files x delay),
        from the medians with and without the delay."""
        s = self.scanner
        latency = self.files * self.scanner_delay_us / 1e6
        added = statistics.median(s[f"{name}_on"]) - statistics.median(s[f"{name}_off"])
        return (latency - added) / latency, added, latency

    def scanner_figures(self):
        print()
        if not self.scanner:
            print("scanner stand-in: not measured (no FUSE mount; see bench/setup.sh)")
            return
        s = self.scanner
        delay_ms = self.scanner_delay_us / 1000
        print(f"scanner stand-in (FUSE passthrough, {delay_ms:g} ms in the close of every file opened for writing, "
              f"the wineserver's closes not delayed; {len(s['w1_on'])} phases rounds and {len(s['cold_on'])} "
              f"start rounds, each with and without the delay, interleaved; medians):")
        for name, what in SCANNER_RUNS.items():
            share, added, latency = self.scanner_share(name)
            slept = statistics.median(s[name + "_slept"])
            print(f"  {what:<30} without {statistics.median(s[name + '_off']):.3f}s, with "
                  f"{statistics.median(s[name + '_on']):.3f}s: added {added:.3f}s of {self.files} x {delay_ms:g} ms = "
                  f"{latency:.3f}s; hidden {share * 100:5.1f} %; of the {slept:.3f}s slept in the closes "
                  f"{(slept - added) / slept * 100:5.1f} %  (delayed closes counted: "
                  f"{', '.join(str(n) for n in s[name + '_count'])})")

    # -- the goals ------------------------------------------------------------------------------
    def goals(self):
        t, m = self.times, self.memory
        med = statistics.median
        start, decode = self.one_file_start, self.phases["decode"]
        write_n, write = self.best_write
        check_n, check = self.best_check
        cold_floor = start + max(decode, write)
        warm_floor = start + max(decode, check)
        indexed_floor = start + check
        limit = self.window + 8 * MIB
        # (measure, its median, baseline, the baseline's value, goal, unit, how the baseline is made)
        rows = [
            ("cold start", med(t["cold"]), "one-file start + max(decode, best write)", cold_floor, 1.1, "s",
             f"{start:.3f} + max({decode:.3f}, {write:.3f} on {write_n} threads)"),
            ("cold start", med(t["cold"]), "zstd.exe -d -o file", med(t["cold_zstd"]), 1.15, "s", None),
            ("warm start, default", med(t["warm"]), "one-file start + max(decode, best check)", warm_floor, 1.1, "s",
             f"{start:.3f} + max({decode:.3f}, {check:.3f} on {check_n} threads)"),
            ("warm start, default", med(t["warm"]), "zstd.exe -d -t (decode only)", med(t["warm_zstd"]), 1.25, "s",
             None),
            ("warm start, indexed", med(t["warm_indexed"]), "one-file start + best check", indexed_floor, 1.1, "s",
             f"{start:.3f} + {check:.3f} on {check_n} threads"),
            ("warm start, indexed", med(t["warm_indexed"]), "zstd.exe -d -t (decode only)", med(t["warm_zstd"]),
             None, "s", None),
        ]
        for name, key in (("peak private, cold", "cold"), ("peak private, warm", "warm"),
                          ("indexed, cold", "cold_indexed"), ("indexed, warm", "warm_indexed")):
            rows.append((name, med(m[key]), "frame window + 8 MiB", limit, 1.0, "MiB", None))
        rows.append(("launcher without payload", os.path.getsize(self.tiny), "256 KiB", 256 * 1024, "below", "KiB",
                     None))
        print()
        print(f"{'goals (medians of this run)':<28} {'median':>9}   {'baseline':<42} {'value':>9}   {'ratio':>7}  goal")
        for name, value, base_name, base, goal, unit, detail in rows:
            scale = {"s": 1, "MiB": MIB, "KiB": 1024}[unit]
            ratio = value / base
            if goal is None:
                verdict = "(reported)"
            elif goal == "below":
                verdict = f"< 1x: {'met' if value < base else 'MISSED'}"
            else:
                verdict = f"<= {goal:.2f}x: {'met' if ratio <= goal else 'MISSED'}"
            print(f"{name:<28} {value / scale:>8.3f}{unit[0]}   {base_name:<42} {base / scale:>8.3f}{unit[0]}   "
                  f"{ratio:>6.3f}x  {verdict}")
            if detail:
                print(f"{'':<43}= {detail}")
        name, against = "close latency hidden", "of the stand-in's, cold start"
        if self.scanner:
            share, added, latency = self.scanner_share("cold")
            print(f"{name:<28} {share * 100:>8.1f}%   {against:<42} {'':>9}   {'':>7}  "
                  f">= 80 %: {'met' if share >= 0.8 else 'MISSED'}")
            print(f"{'':<43}= ({self.files} x {self.scanner_delay_us / 1000:g} ms - {added:.3f}s added) / "
                  f"{latency:.3f}s")
        else:
            print(f"{name:<28} {'-':>9}   {against:<42} {'':>9}   {'':>7}  not measured")

    def memory_rounds(self):
        """Peak private bytes as Wine reports them (sampled every millisecond), with the Linux
        view of the same process (RssAnon, sampled from /proc) as a cross-check."""
        rounds = max(1, min(self.rounds, 3))
        m = {key: [] for key in ("cold", "warm", "linux_cold", "zstd_file", "zstd_test", "cold_indexed",
                                 "warm_indexed", "cold_unaligned", "warm_unaligned", "trivial")}

        def peak(figures):
            return figures["peak_private"]

        for _ in range(rounds):
            self.clear_unpacked()
            sampler = ProcSampler(os.path.basename(self.launcher))
            sampler.start()
            m["cold"].append(peak(self.run_launcher(poll_ms=1)))
            m["linux_cold"].append(sampler.stop())
            m["warm"].append(peak(self.run_launcher(poll_ms=1)))
            m["warm_indexed"].append(peak(self.run_launcher(poll_ms=1, launcher=self.indexed)))
            m["zstd_file"].append(peak(self.zstd_decode_to_file(poll_ms=1)))
            m["zstd_test"].append(peak(self.zstd_decode_only(poll_ms=1)))
            self.clear_unpacked()
            m["cold_indexed"].append(peak(self.run_launcher(poll_ms=1, launcher=self.indexed)))
            self.clear_unpacked()
            m["cold_unaligned"].append(peak(self.run_launcher(poll_ms=1, launcher=self.unaligned)))
            m["warm_unaligned"].append(peak(self.run_launcher(poll_ms=1, launcher=self.unaligned)))
            m["trivial"].append(peak(self.measure([win_path(os.path.join(self.out, "bin", "bench_child.exe"))], 1)))
        self.memory = m

    def memory_rows(self):
        m = self.memory
        limit = [self.window + 8 * MIB]
        self.section(f"peak private bytes (frame window 2^{self.window_log} + 8 MiB = {limit[0] / MIB:.0f} MiB)")
        self.row("peak private, cold", m["cold"], "frame window + 8 MiB", limit, unit="MiB", goal=1.0)
        self.row("peak private, warm", m["warm"], "frame window + 8 MiB", limit, unit="MiB", goal=1.0)
        self.row("Linux RssAnon, cold", m["linux_cold"], "frame window + 8 MiB", limit, unit="MiB")
        self.row("peak private, cold", m["cold"], "zstd.exe -d -o file", m["zstd_file"], unit="MiB")
        self.row("peak private, warm", m["warm"], "zstd.exe -d -t (decode only)", m["zstd_test"], unit="MiB")
        self.row("indexed, cold", m["cold_indexed"], "frame window + 8 MiB", limit, unit="MiB", goal=1.0)
        self.row("indexed, warm", m["warm_indexed"], "frame window + 8 MiB", limit, unit="MiB", goal=1.0)
        self.row("indexed, cold", m["cold_indexed"], "default launcher, cold", m["cold"], unit="MiB")
        self.row("indexed, warm", m["warm_indexed"], "default launcher, warm", m["warm"], unit="MiB")
        self.row("unaligned (before), cold", m["cold_unaligned"], "frame window + 8 MiB", limit, unit="MiB")
        self.row("unaligned (before), warm", m["warm_unaligned"], "frame window + 8 MiB", limit, unit="MiB")
        self.row("unaligned (before), cold", m["cold_unaligned"], "default launcher, cold", m["cold"], unit="MiB")
        self.row("Wine floor (a no-op)", m["trivial"], "frame window", [self.window], unit="MiB")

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
        self.section("packer")
        self.row("packer (whole tree)", packs, f"zstd -19 -T{self.threads} --zstd=wlog={self.window_log}", hosts)
        print(f"frames: packer {self.frame_length} bytes, host zstd {os.path.getsize(self.host_frame)} bytes")


def section_at(path, offset):
    """Name and raw data offset of the section whose raw data holds the file offset."""
    table = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", path], capture_output=True, text=True,
                           check=True).stdout
    for line in table.splitlines():
        words = line.split()
        if len(words) >= 6 and words[0].isdigit():
            size, start = int(words[2], 16), int(words[5], 16)
            if start <= offset < start + size:
                return words[1], start
    sys.exit(f"bench: no section of {path} holds file offset 0x{offset:x}")


def file_alignment(path):
    header = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True,
                            check=True).stdout
    for line in header.splitlines():
        words = line.split()
        if len(words) == 2 and words[0] == "FileAlignment":
            return int(words[1], 16)
    sys.exit(f"bench: no FileAlignment in the header of {path}")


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
    parser.add_argument("--scanner-mount", help="mount point of bench/scanner_fs.c (the scanner stand-in)")
    parser.add_argument("--scanner-drive", default="S:", help="the Wine drive letter mapped to that mount")
    parser.add_argument("--scanner-delay-us", type=int, default=2000, help="its close delay")
    parser.add_argument("--scanner-rounds", type=int, default=5, help="cold starts with and without the delay")
    bench = Bench(parser.parse_args())
    print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.2f} at start; "
          f"{subprocess.run([bench.wine, '--version'], capture_output=True, text=True).stdout.strip()}")
    bench.read_payload()
    bench.start_stop_rounds()
    bench.phase_rounds()
    bench.scanner_rounds()
    bench.memory_rounds()
    bench.start_rows()
    bench.memory_rows()
    bench.pack_figures()
    bench.print_rows()
    bench.size_figures()
    bench.scanner_figures()
    bench.goals()
    tiny_tree = os.path.join(bench.cache, "zepril-bench-tiny")
    for folder in (bench.unpacked, bench.zstd_dir, tiny_tree):  # the unpacked copies are not kept
        shutil.rmtree(folder, ignore_errors=True)
    print(f"load {os.getloadavg()[0]:.2f} at the end (other work on the machine makes the times noisy)")


if __name__ == "__main__":
    main()
