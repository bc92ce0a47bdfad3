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
import struct
import subprocess
import sys
import threading
import time

GOALS = {"cold": 1.15, "warm": 1.25}
# A written launcher against the link-step one of the same payload and launcher code (median ratio).
LINK_STEP_RANGE = (0.95, 1.05)
ONE_FILE_PACK_LIMIT = 0.5  # seconds
TREE_PACK_GOAL = 1.1  # packaging the tree against compressing its entry stream alone
# What runs through the scanner stand-in: the phases' writer with 1, 4 and 16 closes in flight
# (its threads; the controls), and the cold starts of the launcher and of the "before" one.
CONTROL_THREADS = (1, 4, 16)
SCANNER_RUNS = {"w1": "phases writer, 1 thread", "w4": "phases writer, 4 threads",
                "w16": "phases writer, 16 threads", "cold": "cold start, launcher",
                "before": "cold start, before"}
HIDDEN_GOAL = 0.9  # of the added close latency, at the long delay (the short one is reported)
# One close at a time hides nothing of the time slept: at most CONTROL_SLACK of it, and no less
# than CONTROL_FLOOR (a thread that blocks in every close loses more than its sleep: the wake-up,
# the processor's idle states); no writer hides more than all of it, beyond CONTROL_SLACK.
CONTROL_SLACK = 0.1
CONTROL_FLOOR = -0.3
# The launcher against the "before" one, median ratio: cold start (plain folder and the stand-in
# without delay) within the range; warm and indexed starts not slower than the upper bound.
BEFORE_RANGE = (0.98, 1.02)
# What a thread costs (bench/thread_cost.cpp): (label, arguments); every case in a process of its own.
THREAD_CASES = [
    ("16 threads, default stack", ["16", "0"]),
    ("16 threads, 64 KiB reserved", ["16", "65536", "reserve"]),
    ("16 threads, 64 KiB reserved, stack reset", ["16", "65536", "reserve", "release"]),
    ("4 workers as the launcher starts them", ["4", "0", "release", "shell32"]),
    ("1 thread, 64 KiB reserved, stack reset", ["1", "65536", "reserve", "release", "shell32"]),
]
MIB = 1 << 20


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def stats(values):
    return min(values), statistics.median(values)


def measured(line, who):
    """Runs a measure.exe command line; returns its integer figures (wall_us, peak_private, exit,
    ...). A run that fails, or whose command does not exit with 0, ends the benchmark."""
    result = subprocess.run(line, capture_output=True, text=True)
    figures = {}
    for word in result.stdout.split():
        key, _, value = word.partition("=")
        if value.isdigit():
            figures[key] = int(value)
    if result.returncode != 0 or figures.get("exit") != 0:
        sys.exit(f"{who} failed: {result.stdout.strip()} {result.stderr.strip()}")
    return figures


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
        self.packer = args.packer
        self.image = args.image
        self.wine = os.environ["WINE_LOADER"]
        user = pwd.getpwuid(os.getuid()).pw_name
        self.cache = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", user, "AppData", "Local")
        self.win_cache = f"C:\\users\\{user}\\AppData\\Local"
        self.measure_exe = os.path.join(self.out, "bin", "measure.exe")
        self.launcher = os.path.join(self.out, "ZeprilBench.exe")
        self.tiny = os.path.join(self.out, "ZeprilTiny.exe")
        self.link_step = os.path.join(self.out, "ZeprilBenchLinkStep.exe")
        self.link_step_commit = args.link_step_commit
        # The written launcher with the link-step one's launcher code: ZeprilBench.exe itself unless
        # the launcher's code has changed since (then one written from that commit's image).
        self.written_ref = args.written_ref
        self.written_ref_commit = args.written_ref_commit
        self.written = args.written_ref or self.launcher
        self.indexed = os.path.join(self.out, "ZeprilBenchIndexed.exe")
        self.zstd_exe = os.path.join(self.root, "out", "deps", "zstd", "programs", "zstd.exe")
        self.tree = os.path.join(self.out, "tree")
        self.unpacked = os.path.join(self.cache, "zepril-bench")
        self.zstd_dir = os.path.join(self.cache, "zepril-bench-zstd")
        self.threads = os.cpu_count()
        self.rows = []
        self.scanner_mount = args.scanner_mount
        self.scanner_drive = args.scanner_drive
        self.scanner_delays = [int(x) for x in args.scanner_delays_us.split(",")]
        self.scanner_round_counts = [int(x) for x in args.scanner_rounds.split(",")]
        self.scanner_threads = args.scanner_threads
        self.scanner_launcher = os.path.join(self.out, "ZeprilBenchScanner.exe")
        # The launchers of another commit (its packer and image), side by side with these.
        self.before = args.before
        self.before_indexed = args.before_indexed
        self.before_scanner = args.before_scanner
        self.before_image = args.before_image
        self.before_commit = args.before_commit

    # -- running things ---------------------------------------------------------------------
    def measure(self, command, poll_ms=None):
        """Runs a Windows command line through measure.exe; returns its figures."""
        line = [self.wine, self.measure_exe]
        if poll_ms is not None:
            line += ["--poll-ms", str(poll_ms)]
        return measured(line + command, f"bench: {' '.join(command)}")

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
    def pack_round(self, app_dir, made, spec, product):
        """Writes the finished launcher of app_dir as make_launcher in run.sh does (same options,
        same file name, in out/bench/pack/) and returns the seconds; the bytes must be those of
        the launcher that run.sh made."""
        folder = os.path.join(self.out, "pack")
        os.makedirs(folder, exist_ok=True)
        output = os.path.join(folder, os.path.basename(made))
        if os.path.exists(output):
            os.remove(output)
        seconds = self.timed([self.packer, "--quiet", "--image", self.image, "--app-dir", app_dir, "--main", "Main.exe",
                              "--output", output, "--directory-spec", spec, "--product-name", product,
                              "--version-text", "1.0", "--frame-size", "0"])
        if not same_file(output, made):
            sys.exit(f"bench: the packer wrote another launcher than {made} for the same inputs")
        os.remove(output)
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
        # Every launcher must hold the payload in a section whose raw data starts on a page (so
        # that Wine maps it), whatever the header's file alignment.
        launchers = [self.launcher, self.indexed, self.link_step]
        if self.written_ref:
            launchers.append(self.written_ref)
        if self.scanner_mount:
            launchers.append(self.scanner_launcher)
        if self.before:
            launchers += [self.before, self.before_indexed] + ([self.before_scanner] if self.scanner_mount else [])
        for launcher in launchers:
            image = open(launcher, "rb").read()
            at = image.find(data[:4096])
            if at < 0 or image[at:at + len(data)] != data:
                sys.exit(f"bench: {launcher} does not carry the payload that the packer writes for the tree")
            del image
            alignment = file_alignment(launcher)
            section, offset = section_at(launcher, at)
            if offset % 4096 != 0:
                sys.exit(f"bench: {launcher} holds the payload in {section} at file offset 0x{offset:x}, not on a page")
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
        # The written launchers of this tree carry the image's code as it is: the scanner
        # stand-in's and the indexed one run the same code as the default one.
        code = section_bytes(self.image, ".text")
        for launcher in [self.launcher, self.indexed, self.tiny] + ([self.scanner_launcher] if self.scanner_mount else []):
            if section_bytes(launcher, ".text") != code:
                sys.exit(f"bench: {launcher} does not carry the code of the launcher image {self.image}")
        if self.before:
            before_code = section_bytes(self.before_image, ".text")
            for launcher in [self.before, self.before_indexed] + ([self.before_scanner] if self.scanner_mount else []):
                if section_bytes(launcher, ".text") != before_code:
                    sys.exit(f"bench: {launcher} does not carry the code of the launcher image {self.before_image}")
            print(f"before: launchers written by commit {self.before_commit}'s packer from its image "
                  f"({len(before_code)} bytes of .text; "
                  f"{'the same code as' if before_code == code else 'other code than'} the launcher's)")
        print(f"launcher code: the image {os.path.relpath(self.image, self.root)} ({len(code)} bytes of .text) in "
              "every written launcher of this tree; link step (before) from commit " + self.link_step_commit
              + (f"; written launcher of the same code from commit {self.written_ref_commit}" if self.written_ref else ""))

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
        """Cold and warm starts of the launchers and the zstd baselines, one of each per round.
        The warm starts of the default and the indexed launcher follow each other on the same
        up-to-date tree, between the decode-only baselines. The link-step launcher (and the
        written one of its code, when that is not the default one) make blocks of their own,
        a cold then a warm start, before the default block in odd rounds and after it in even."""
        keys = ["cold", "cold_zstd", "cold_sync", "warm", "warm_zstd", "warm_sync", "cold_indexed", "warm_indexed",
                "cold_link", "warm_link", "cold_ref", "warm_ref", "cold_before", "warm_before", "cold_indexed_before",
                "warm_indexed_before"]
        t = {key: [] for key in keys}

        def seconds(figures):
            return figures["wall_us"] / 1e6

        def default_block():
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

        def pair_block(launcher, name):
            self.clear_unpacked()
            t["cold_" + name].append(seconds(self.run_launcher(launcher=launcher)))
            t["warm_" + name].append(seconds(self.run_launcher(launcher=launcher)))

        def before_block():
            # The same starts as the default block's, of the "before" launchers.
            if not self.before:
                return
            self.clear_unpacked()
            t["cold_before"].append(seconds(self.run_launcher(launcher=self.before)))
            t["warm_before"].append(seconds(self.run_launcher(launcher=self.before)))
            t["warm_indexed_before"].append(seconds(self.run_launcher(launcher=self.before_indexed)))
            self.clear_unpacked()
            t["cold_indexed_before"].append(seconds(self.run_launcher(launcher=self.before_indexed)))

        def other_blocks():
            pair_block(self.link_step, "link")
            if self.written_ref:
                pair_block(self.written_ref, "ref")

        # One unmeasured pass first: the page cache then holds the frame, the launchers and Wine.
        self.clear_unpacked()
        for launcher in (self.launcher, self.indexed, self.link_step, self.written_ref, self.before,
                         self.before_indexed):
            if launcher:
                self.run_launcher(launcher=launcher)
        self.zstd_decode_to_file()
        self.zstd_decode_only()
        for round_ in range(self.rounds):
            if round_ % 2:
                other_blocks()
                before_block()
                default_block()
            else:
                default_block()
                before_block()
                other_blocks()
        if not self.written_ref:
            t["cold_ref"], t["warm_ref"] = t["cold"], t["warm"]
        self.times = t

    def start_rows(self):
        t = self.times
        self.section("default launcher (written by zepril-pack from the launcher image)")
        self.row("cold start", t["cold"], "zstd.exe -d -o file", t["cold_zstd"], goal=GOALS["cold"])
        self.row("cold start", t["cold"], "zstd.exe -d -o file --no-asyncio", t["cold_sync"])
        self.row("warm start", t["warm"], "zstd.exe -d -t (decode only)", t["warm_zstd"], goal=GOALS["warm"])
        self.row("warm start", t["warm"], "zstd.exe -d -t --no-asyncio", t["warm_sync"])
        self.section("indexed warm start (--indexed-warm-start) against the default launcher")
        self.row("warm, indexed", t["warm_indexed"], "warm start, default launcher", t["warm"])
        self.row("warm, indexed", t["warm_indexed"], "zstd.exe -d -t (decode only)", t["warm_zstd"],
                 goal=GOALS["warm"])
        self.row("warm, indexed", t["warm_indexed"], "zstd.exe -d -t --no-asyncio", t["warm_sync"])
        self.row("cold, indexed", t["cold_indexed"], "cold start, default launcher", t["cold"])
        self.row("cold, indexed", t["cold_indexed"], "zstd.exe -d -o file", t["cold_zstd"], goal=GOALS["cold"])
        ref = "written, same code" if self.written_ref else "default launcher"
        self.section(f"link step (before): the same payload linked by CMake at {self.link_step_commit}; written "
                     + (f"launcher of the same code from {self.written_ref_commit}'s image" if self.written_ref
                        else "launcher = the default one (same launcher code)"))
        self.row(f"cold, {ref}"[:24], t["cold_ref"], "cold start, link step (before)", t["cold_link"])
        self.row(f"warm, {ref}"[:24], t["warm_ref"], "warm start, link step (before)", t["warm_link"])
        if self.written_ref:
            self.row("cold, default", t["cold"], "cold start, link step (before)", t["cold_link"])
            self.row("warm, default", t["warm"], "warm start, link step (before)", t["warm_link"])
        if self.before:
            self.section(f"against before (the launchers of commit {self.before_commit}, in the same rounds)")
            self.row("cold start", t["cold"], "cold start, before", t["cold_before"])
            self.row("warm start", t["warm"], "warm start, before", t["warm_before"])
            self.row("warm, indexed", t["warm_indexed"], "warm, indexed, before", t["warm_indexed_before"])
            self.row("cold, indexed", t["cold_indexed"], "cold, indexed, before", t["cold_indexed_before"])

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
        """Sets the stand-in's close delay and resets its counts of delayed closes."""
        os.setxattr(self.scanner_mount, "user.scanner.delay_us", str(delay_us).encode())
        os.setxattr(self.scanner_mount, "user.scanner.delayed", b"0")

    def scanner_delayed(self):
        """Since the last scanner_set: the count of delayed closes, the seconds they slept and the
        most of them asleep at once."""
        return (int(os.getxattr(self.scanner_mount, "user.scanner.delayed")),
                int(os.getxattr(self.scanner_mount, "user.scanner.slept_us")) / 1e6,
                int(os.getxattr(self.scanner_mount, "user.scanner.peak")))

    def scanner_rounds(self):
        """Through the FUSE stand-in (bench/scanner_fs.c), without its close delay and with each
        delay, in rounds whose order of delays turns round from one to the next: first the phases'
        writer with 1, 4 and 16 threads (the controls), then the cold starts of the launcher and
        of the "before" one, taking turns. s[name][delay] holds one figure per round (None where
        that round did not run that delay); the counts hold (delayed closes, slept, peak asleep)."""
        if not self.scanner_mount:
            self.scanner = None
            return
        delays = [0] + self.scanner_delays
        s = {name: {delay: [] for delay in delays} for name in SCANNER_RUNS}
        counts = {name: {delay: [] for delay in self.scanner_delays} for name in SCANNER_RUNS}
        scratch = os.path.join(self.scanner_mount, "phases-scratch")
        unpacked = os.path.join(self.scanner_mount, "zepril-bench")
        drive = self.scanner_drive

        def one(name, delay, run):
            self.scanner_set(delay)
            s[name][delay].append(run())
            if delay:
                counts[name][delay].append(self.scanner_delayed())

        def order(round_):
            turned = delays[round_ % len(delays):] + delays[:round_ % len(delays)]
            return turned if round_ % 2 == 0 else turned[::-1]

        for round_ in range(max(1, min(self.rounds, 3))):
            for threads in CONTROL_THREADS:
                for delay in order(round_):
                    one(f"w{threads}", delay, lambda: self.phases_exe(
                        [win_path(self.frame), win_path(self.listing), drive + "\\zepril-bench",
                         drive + "\\phases-scratch", "--passes", "write_threads",
                         "--threads", str(threads)])[f"write_t{threads}"])
        shutil.rmtree(scratch, ignore_errors=True)
        launchers = [("cold", self.scanner_launcher)] + ([("before", self.before_scanner)] if self.before else [])
        # One unmeasured start of each first, so that the page cache holds them under this drive too.
        self.scanner_set(0)
        for _, launcher in launchers:
            shutil.rmtree(unpacked, ignore_errors=True)
            self.run_launcher(launcher=launcher)
        for round_ in range(max(self.scanner_round_counts)):
            taken = [0] + [d for d, n in zip(self.scanner_delays, self.scanner_round_counts) if round_ < n]
            for name, launcher in (launchers if round_ % 2 == 0 else launchers[::-1]):
                for delay in order(round_):
                    if delay not in taken:
                        continue

                    def start(launcher=launcher):
                        shutil.rmtree(unpacked, ignore_errors=True)
                        return self.run_launcher(launcher=launcher)["wall_us"] / 1e6
                    one(name, delay, start)
        self.scanner_set(0)
        shutil.rmtree(unpacked, ignore_errors=True)
        self.scanner = s
        self.scanner_counts = counts

    def scanner_share(self, name, delay):
        """Share of the added close latency hidden, (files x delay - added time) / (files x delay),
        from the medians with and without the delay; and the same for each round on its own."""
        s = self.scanner[name]
        latency = self.files * delay / 1e6
        added = statistics.median(s[delay]) - statistics.median(s[0])
        rounds = [(latency - (on - off)) / latency for on, off in zip(s[delay], s[0])]
        return (latency - added) / latency, added, latency, rounds

    def controls_sane(self, delay):
        """The controls at one delay (see CONTROL_SLACK): a list of what is off."""
        off = []
        for threads in CONTROL_THREADS:
            name = f"w{threads}"
            _, added, _, _ = self.scanner_share(name, delay)
            slept = statistics.median(c[1] for c in self.scanner_counts[name][delay])
            hidden = (slept - added) / slept
            if threads == 1 and not CONTROL_FLOOR <= hidden <= CONTROL_SLACK:
                off.append(f"one thread hides {hidden * 100:.1f} % of the time slept (expected "
                           f"{CONTROL_FLOOR * 100:.0f} to {CONTROL_SLACK * 100:+.0f} %)")
            if hidden > 1 + CONTROL_SLACK:
                off.append(f"{threads} threads hide {hidden * 100:.1f} % of the time slept (more than all of it)")
        return off

    def scanner_figures(self):
        print()
        if not self.scanner:
            print("scanner stand-in: not measured (no FUSE mount; see bench/setup.sh)")
            return
        s, counts = self.scanner, self.scanner_counts
        print(f"scanner stand-in (FUSE passthrough, a delay in the close of every file opened for writing, the "
              f"wineserver's closes not delayed; up to {self.scanner_threads} requests served at once; rounds "
              f"interleaved, each round without the delay and with each delay; medians, and the spread of the "
              f"rounds' own shares):")
        for name, what in SCANNER_RUNS.items():
            if not s[name][0]:
                continue
            for delay in self.scanner_delays:
                share, added, latency, rounds = self.scanner_share(name, delay)
                slept = statistics.median(c[1] for c in counts[name][delay])
                print(f"  {what:<26} {delay / 1000:>2g} ms: without {statistics.median(s[name][0]):.3f}s, with "
                      f"{statistics.median(s[name][delay]):.3f}s ({len(s[name][delay])} rounds): added {added:.3f}s "
                      f"of {self.files} x {delay / 1000:g} ms = {latency:.3f}s; hidden {share * 100:5.1f} % (rounds "
                      f"{min(rounds) * 100:.1f} to {max(rounds) * 100:.1f} %); of the {slept:.3f}s slept "
                      f"{(slept - added) / slept * 100:5.1f} %; closes delayed "
                      f"{'/'.join(sorted(set(str(c[0]) for c in counts[name][delay])))}, at most "
                      f"{max(c[2] for c in counts[name][delay])} at once")
        for delay in self.scanner_delays:
            off = self.controls_sane(delay)
            print(f"  controls at {delay / 1000:g} ms: " + (
                "in order (one close at a time hides about nothing, none more than all)" if not off
                else "OFF, so this run's stand-in figures at this delay are unreliable: " + "; ".join(off)))

    # -- what a thread costs ----------------------------------------------------------------------
    def thread_figures(self):
        """bench/thread_cost.cpp, each case in a process of its own, 3 rounds, medians."""
        program = os.path.join(self.out, "bin", "thread_cost.exe")
        print()
        print("what a thread costs (bench/thread_cost.exe: started one at a time, each running before the next "
              "is made; 3 rounds, medians; private bytes as measure.exe reads them):")
        for label, arguments in THREAD_CASES:
            figures = {}
            for _ in range(3):
                result = subprocess.run([self.wine, program, *arguments], capture_output=True, text=True)
                if result.returncode != 0:
                    sys.exit(f"bench: thread_cost.exe {' '.join(arguments)} failed: {result.stderr.strip()}")
                for word in result.stdout.split():
                    key, _, value = word.partition("=")
                    figures.setdefault(key, []).append(float(value))
            med = {key: statistics.median(values) for key, values in figures.items()}
            count = int(med["threads"])
            print(f"  {label:<42} each: CreateThread {med['create_us'] / 1000:.2f} ms, running after "
                  f"{med['start_us'] / 1000:.2f} ms, {med['private_delta'] / count / MIB:.2f} MiB private; all "
                  f"{count}: {med['total_us'] / 1000:.1f} ms, {med['private_delta'] / MIB:.2f} MiB; stack region "
                  f"{med['stack_reserved'] / MIB:g} MiB, committed {med['stack_committed'] / MIB:g} MiB")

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
        print("-- threaded unpack, indexed warm start, scanner stand-in")
        self.goal_rows(rows)
        name = "close latency hidden"
        if self.scanner:
            long_delay = max(self.scanner_delays)
            for delay in self.scanner_delays:
                share, added, latency, rounds = self.scanner_share("cold", delay)
                against = f"of the stand-in's at {delay / 1000:g} ms, cold start"
                verdict = (f">= {HIDDEN_GOAL * 100:.0f} %: {'met' if share >= HIDDEN_GOAL else 'MISSED'}"
                           if delay == long_delay else f"(reported; goal {HIDDEN_GOAL * 100:.0f} % within the noise)")
                print(f"{name:<28} {share * 100:>8.1f}%   {against:<42} {'':>9}   {'':>7}  {verdict}")
                print(f"{'':<43}= ({self.files} x {delay / 1000:g} ms - {added:.3f}s added) / {latency:.3f}s; "
                      f"rounds {min(rounds) * 100:.1f} to {max(rounds) * 100:.1f} %")
            print(f"{'':<43}controls " + ", ".join(
                f"at {delay / 1000:g} ms " + ("in order" if not self.controls_sane(delay) else "OFF: unreliable")
                for delay in self.scanner_delays))
        else:
            print(f"{name:<28} {'-':>9}   {'of the stand-in, cold start':<42} {'':>9}   {'':>7}  not measured")
        if self.before:
            self.before_goals()
        print("-- image writer: written launcher against the link step (before), packaging time")
        written = "written, same code" if self.written_ref else "written (default)"
        size = self.size_comparison
        rows = [
            (f"{written}, cold", med(t["cold_ref"]), "link step (before), cold", med(t["cold_link"]), LINK_STEP_RANGE,
             "s", f"median of the rounds' ratios {med([a / b for a, b in zip(t['cold_ref'], t['cold_link'])]):.3f}"),
            (f"{written}, warm", med(t["warm_ref"]), "link step (before), warm", med(t["warm_link"]), LINK_STEP_RANGE,
             "s", f"median of the rounds' ratios {med([a / b for a, b in zip(t['warm_ref'], t['warm_link'])]):.3f}"),
        ]
        if self.written_ref:
            rows += [
                ("written (default), cold", med(t["cold"]), "link step (before), cold", med(t["cold_link"]), None, "s",
                 None),
                ("written (default), warm", med(t["warm"]), "link step (before), warm", med(t["warm_link"]), None, "s",
                 None),
            ]
        allowed = len(size["added"]) * size["alignment"]
        rows += [
            ("written launcher's size", size["written"], "link step (before)", size["linked"], ("padding", allowed), "B",
             f"{size['written'] - size['linked']:+d} bytes: content {size['content']:+d}, alignment padding "
             f"{size['padding']:+d}; sections added: {', '.join(size['added']) or 'none'} "
             f"(at most {len(size['added'])} x {size['alignment']} = {allowed} bytes of padding)"),
            ("packaging, one file", med(self.tiny_packs), "0.5 s", ONE_FILE_PACK_LIMIT, "below", "s",
             f"{len(self.tiny_packs)} rounds, min {min(self.tiny_packs):.3f}s"),
            ("packaging, bench tree", med(self.packs), f"zstd -19 -T{self.threads} --zstd=wlog={self.window_log}",
             med(self.hosts), TREE_PACK_GOAL, "s", f"{len(self.packs)} rounds interleaved"),
        ]
        self.goal_rows(rows)

    def before_goals(self):
        """The launcher against the "before" one (another commit's launchers), rounds interleaved."""
        t, m = self.times, self.memory
        med = statistics.median

        def pair(name, ours, theirs, goal, base_name):
            return (name, med(ours), base_name, med(theirs), goal, "s",
                    f"median of the rounds' ratios {med([a / b for a, b in zip(ours, theirs)]):.3f}")

        print(f"-- against before (commit {self.before_commit}'s launchers, in the same rounds)")
        not_slower = BEFORE_RANGE[1]
        rows = [pair("cold start", t["cold"], t["cold_before"], BEFORE_RANGE, "cold start, before"),
                pair("warm start", t["warm"], t["warm_before"], not_slower, "warm start, before"),
                pair("warm, indexed", t["warm_indexed"], t["warm_indexed_before"], not_slower, "warm, indexed, before"),
                pair("cold, indexed", t["cold_indexed"], t["cold_indexed_before"], None, "cold, indexed, before")]
        if self.scanner:
            s = self.scanner
            rows.append(pair("stand-in, no delay", s["cold"][0], s["before"][0], BEFORE_RANGE,
                             "stand-in, no delay, before"))
            for delay in self.scanner_delays:
                rows.append(pair(f"stand-in, {delay / 1000:g} ms", s["cold"][delay], s["before"][delay], None,
                                 f"stand-in, {delay / 1000:g} ms, before"))
        self.goal_rows(rows)
        if self.scanner:
            for delay in self.scanner_delays:
                ours, theirs = self.scanner_share("cold", delay)[0], self.scanner_share("before", delay)[0]
                print(f"{f'hidden at {delay / 1000:g} ms':<28} {ours * 100:>8.1f}%   {'before':<42} "
                      f"{theirs * 100:>8.1f}%   {'':>7}  (reported)")
        rows = [("peak private, cold", med(m["cold"]), "before, cold", med(m["cold_before"]), None, "MiB",
                 f"{(med(m['cold']) - med(m['cold_before'])) / MIB:+.3f} MiB"),
                ("peak private, warm", med(m["warm"]), "before, warm", med(m["warm_before"]), None, "MiB",
                 f"{(med(m['warm']) - med(m['warm_before'])) / MIB:+.3f} MiB")]
        self.goal_rows(rows)

    def goal_rows(self, rows):
        for name, value, base_name, base, goal, unit, detail in rows:
            scale = {"s": 1, "MiB": MIB, "KiB": 1024, "B": 1}[unit]
            ratio = value / base
            if goal is None:
                verdict = "(reported)"
            elif goal == "below":
                verdict = f"< 1x: {'met' if value < base else 'MISSED'}"
            elif isinstance(goal, tuple) and goal[0] == "padding":
                verdict = f"<= +{goal[1]} B: {'met' if value - base <= goal[1] else 'MISSED'}"
            elif isinstance(goal, tuple):
                verdict = f"{goal[0]:.2f}x to {goal[1]:.2f}x: " + (
                    "met" if goal[0] <= ratio <= goal[1] else f"MISSED ({'faster' if ratio < goal[0] else 'slower'})")
            else:
                verdict = f"<= {goal:.2f}x: {'met' if ratio <= goal else 'MISSED'}"
            shown = f"{value:>9d}" if unit == "B" else f"{value / scale:>8.3f}{unit[0]}"
            shown_base = f"{base:>9d}" if unit == "B" else f"{base / scale:>8.3f}{unit[0]}"
            print(f"{name:<28} {shown}   {base_name:<42} {shown_base}   {ratio:>6.3f}x  {verdict}")
            if detail:
                print(f"{'':<43}= {detail}")

    def memory_rounds(self):
        """Peak private bytes as Wine reports them (sampled every millisecond), with the Linux
        view of the same process (RssAnon, sampled from /proc) as a cross-check."""
        rounds = max(1, min(self.rounds, 3))
        m = {key: [] for key in ("cold", "warm", "linux_cold", "zstd_file", "zstd_test", "cold_indexed",
                                 "warm_indexed", "cold_link", "warm_link", "trivial", "cold_before", "warm_before")}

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
            m["cold_link"].append(peak(self.run_launcher(poll_ms=1, launcher=self.link_step)))
            m["warm_link"].append(peak(self.run_launcher(poll_ms=1, launcher=self.link_step)))
            m["trivial"].append(peak(self.measure([win_path(os.path.join(self.out, "bin", "bench_child.exe"))], 1)))
            if self.before:
                self.clear_unpacked()
                m["cold_before"].append(peak(self.run_launcher(poll_ms=1, launcher=self.before)))
                m["warm_before"].append(peak(self.run_launcher(poll_ms=1, launcher=self.before)))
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
        self.row("link step (before), cold", m["cold_link"], "frame window + 8 MiB", limit, unit="MiB")
        self.row("link step (before), warm", m["warm_link"], "frame window + 8 MiB", limit, unit="MiB")
        self.row("default, cold", m["cold"], "link step (before), cold", m["cold_link"], unit="MiB")
        self.row("default, warm", m["warm"], "link step (before), warm", m["warm_link"], unit="MiB")
        self.row("Wine floor (a no-op)", m["trivial"], "frame window", [self.window], unit="MiB")
        if self.before:
            self.row("default, cold", m["cold"], "before, cold", m["cold_before"], unit="MiB")
            self.row("default, warm", m["warm"], "before, warm", m["warm_before"], unit="MiB")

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
        self.size_comparison = self.compare_layouts(self.written, self.link_step)
        if self.written_ref:
            # The default launcher, whose code has changed since, beside it: sizes only.
            _, used, _, sections = pe_layout(self.launcher)
            content = used + sum(min(virtual, raw) for _, virtual, raw, _ in sections)
            linked = self.size_comparison["linked"]
            linked_content = linked - self.size_comparison["linked_padding"]
            code = dict((n, v) for n, v, _, _ in sections)[".text"]
            print(f"  default launcher {os.path.basename(self.launcher)}: file {big} bytes, {big - linked:+d} against the "
                  f"link step; content {content}, {content - linked_content:+d}; .text {code}")
        print()
        print(f"launcher without payload (tiny payload): {size} bytes = {size / 1024:.1f} KiB "
              f"(goal < 256 KiB: {'met' if size < 256 * 1024 else 'MISSED'}); .text {code} bytes; sections: "
              + ", ".join(parts))
        print(f"benchmark launcher: {big} bytes = payload {self.payload_length} + {big - self.payload_length} "
              f"of its own")

    def compare_layouts(self, written, linked):
        """Sizes and section tables of a written launcher and the link-step one of the same
        payload. Content is what the headers and sections hold (the headers' bytes in use and the
        sections' virtual sizes, capped at their raw sizes); the rest of the file is alignment
        padding. Printed, and returned for the goal."""
        layouts = {}
        for path in (written, linked):
            alignment, headers_used, headers_size, sections = pe_layout(path)
            content = headers_used + sum(min(virtual, raw) for _, virtual, raw, _ in sections)
            layouts[path] = (alignment, headers_used, headers_size, sections, content, os.path.getsize(path))
        w, k = layouts[written], layouts[linked]
        print()
        print(f"written launcher {os.path.basename(written)} against link step (before) {os.path.basename(linked)} "
              f"(same payload; file alignment {w[0]} and {k[0]}):")
        print(f"  file size: {w[5]} against {k[5]} bytes, {w[5] - k[5]:+d}; content (headers in use + sections' "
              f"virtual sizes): {w[4]} against {k[4]}, {w[4] - k[4]:+d}; alignment padding {w[5] - w[4]} against "
              f"{k[5] - k[4]}, {(w[5] - w[4]) - (k[5] - k[4]):+d}")
        print(f"  {'section':<10} {'written: virtual':>16} {'raw':>10}   {'link step: virtual':>18} {'raw':>10}   "
              f"{'virtual diff':>12} {'raw diff':>10}")
        named_w = {name: (v, r) for name, v, r, _ in w[3]}
        named_k = {name: (v, r) for name, v, r, _ in k[3]}
        order = [name for name, _, _, _ in w[3]] + [name for name, _, _, _ in k[3] if name not in named_w]
        rows = [("(headers)", (w[1], w[2]), (k[1], k[2]))] + [(name, named_w.get(name), named_k.get(name))
                                                             for name in order]
        for name, a, b in rows:
            av, ar = a or (0, 0)
            bv, br = b or (0, 0)
            print(f"  {name:<10} {(str(av) if a else '-'):>16} {(str(ar) if a else '-'):>10}   "
                  f"{(str(bv) if b else '-'):>18} {(str(br) if b else '-'):>10}   {av - bv:>+12d} {ar - br:>+10d}")
        added = [name for name in named_w if name not in named_k]
        return {"written": w[5], "linked": k[5], "linked_padding": k[5] - k[4], "content": w[4] - k[4],
                "added": added, "alignment": w[0],
                "padding": (w[5] - w[4]) - (k[5] - k[4])}

    def pack_figures(self):
        """Packaging: the tree written into a finished launcher against the host zstd compressing
        its entry stream alone, rounds interleaved; the one-file application alone (its rounds
        take a fraction of a second each)."""
        packs, hosts, tiny = [], [], []
        for _ in range(self.pack_rounds):
            packs.append(self.pack_round(self.tree, self.launcher, "{CACHE_DIR}\\zepril-bench", "Zepril Bench"))
            hosts.append(self.host_zstd_round())
        for _ in range(self.rounds):
            tiny.append(self.pack_round(os.path.join(self.out, "tiny"), self.tiny, "{CACHE_DIR}\\zepril-bench-tiny",
                                        "Zepril Tiny"))
        self.packs, self.hosts, self.tiny_packs = packs, hosts, tiny
        self.section("packaging (zepril-pack writing the finished launcher)")
        self.row("packaging, bench tree", packs, f"zstd -19 -T{self.threads} --zstd=wlog={self.window_log}", hosts)
        self.row("packaging, one file", tiny, "0.5 s", [ONE_FILE_PACK_LIMIT])
        print(f"frames: packer {self.frame_length} bytes, host zstd {os.path.getsize(self.host_frame)} bytes")


def section_bytes(path, name):
    """The raw bytes of the section called name, as far as its virtual size reaches."""
    for section, virtual_size, raw_size, raw_start in pe_layout(path)[3]:
        if section == name:
            with open(path, "rb") as image:
                image.seek(raw_start)
                return image.read(min(virtual_size, raw_size))
    sys.exit(f"bench: no section {name} in {path}")


def same_file(a, b):
    with open(a, "rb") as one, open(b, "rb") as other:
        while True:
            x, y = one.read(1 << 20), other.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def pe_layout(path):
    """The image's file alignment, the bytes its headers use (DOS header and stub, PE headers,
    section table) and take (SizeOfHeaders), and its sections as (name, virtual size, raw size,
    raw data offset)."""
    with open(path, "rb") as image:
        head = image.read(4096)
    pe = struct.unpack_from("<I", head, 0x3c)[0]
    count, optional_size = struct.unpack_from("<H", head, pe + 6)[0], struct.unpack_from("<H", head, pe + 20)[0]
    optional = pe + 24
    file_alignment = struct.unpack_from("<I", head, optional + 36)[0]
    headers_size = struct.unpack_from("<I", head, optional + 60)[0]
    table = optional + optional_size
    sections = []
    for n in range(count):
        name, virtual_size, _, raw_size, raw_start = struct.unpack_from("<8sIIII", head, table + 40 * n)
        sections.append((name.rstrip(b"\0").decode(), virtual_size, raw_size, raw_start))
    return file_alignment, table + 40 * count, headers_size, sections


def section_at(path, offset):
    """Name and raw data offset of the section whose raw data holds the file offset."""
    for name, _, raw_size, raw_start in pe_layout(path)[3]:
        if raw_size and raw_start <= offset < raw_start + raw_size:
            return name, raw_start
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
    parser.add_argument("--packer", required=True, help="zepril-pack")
    parser.add_argument("--image", required=True, help="the launcher image it writes from")
    parser.add_argument("--link-step-commit", required=True, help="commit of the link-step launcher")
    parser.add_argument("--written-ref", help="a launcher written with the link-step launcher's code, when the "
                        "default launcher's code differs")
    parser.add_argument("--written-ref-commit", help="the commit whose image wrote it")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--pack-rounds", type=int, default=3)
    parser.add_argument("--scanner-mount", help="mount point of bench/scanner_fs.c (the scanner stand-in)")
    parser.add_argument("--scanner-drive", default="S:", help="the Wine drive letter mapped to that mount")
    parser.add_argument("--scanner-delays-us", default="2000,10000", help="its close delays, comma-separated")
    parser.add_argument("--scanner-rounds", default="5,9", help="cold starts with each delay, comma-separated")
    parser.add_argument("--scanner-threads", type=int, default=10, help="the requests it serves at once")
    parser.add_argument("--before", help="the launcher written by another commit's packer and image")
    parser.add_argument("--before-indexed", help="the same with the indexed warm start")
    parser.add_argument("--before-scanner", help="the same unpacking into the scanner stand-in's drive")
    parser.add_argument("--before-image", help="the launcher image that wrote them")
    parser.add_argument("--before-commit", help="its commit")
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
    bench.thread_figures()
    bench.goals()
    tiny_tree = os.path.join(bench.cache, "zepril-bench-tiny")
    for folder in (bench.unpacked, bench.zstd_dir, tiny_tree):  # the unpacked copies are not kept
        shutil.rmtree(folder, ignore_errors=True)
    print(f"load {os.getloadavg()[0]:.2f} at the end (other work on the machine makes the times noisy)")


if __name__ == "__main__":
    main()
