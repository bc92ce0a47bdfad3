#!/usr/bin/env python3
"""The payload in frames decoded in parallel, against one frame, side by side in one run.

usage: frames.py --root R --packer P --image I --tree DIR --name NAME [--rounds N] [--phases EXE]
                 [--copies N]

For the tree: one launcher of one frame (--frame-size 0: the layout and path of launchers before
frames) and one of the default frames, their sizes and packaging times; then rounds of cold and
warm starts, interleaved: the one-frame launcher, the framed one with T = 1, 2, 4 decoding
threads (the launcher's processors limited with taskset) and with the default T, and a one-file
launcher for the floor of a start; peak private bytes of each (measure.exe). With --phases, the
best plain write of the same files (bench/phases.cpp, 1 to 6 threads). Prints medians and the
goals as ratios above the floor. Runs inside the caller's Wine session (WINE_LOADER, WINEPREFIX).
With --copies N the tree measured is N copies of DIR (its Main.exe at the top), each copy's bytes
changed by a XOR of its own, so that no copy compresses against another: N = 9 makes a tree of
about 2.1 GB from the bench tree.
"""
import argparse
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import measured, win_path  # noqa: E402  (the benchmark's own helpers)

MIB = 1 << 20


class Frames:
    def __init__(self, args):
        self.args = args
        self.wine = os.environ["WINE_LOADER"]
        self.out = os.path.join(args.root, "out", "bench", "frames-" + args.name)
        os.makedirs(self.out, exist_ok=True)
        self.measure_exe = os.path.join(args.root, "out", "bench", "bin", "measure.exe")
        user = pwd.getpwuid(os.getuid()).pw_name
        self.cache = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", user, "AppData", "Local")
        self.win_cache = f"C:\\users\\{user}\\AppData\\Local"
        self.spec = "{CACHE_DIR}\\zepril-bench-frames-" + args.name
        self.unpacked = os.path.join(self.cache, "zepril-bench-frames-" + args.name)
        self.cpus = os.cpu_count()

    def pack(self, output, *options, app_dir=None, spec=None):
        start = time.perf_counter()
        subprocess.run([self.args.packer, "--quiet", "--image", self.args.image, "--app-dir", app_dir or self.args.tree,
                        "--main", "Main.exe", "--output", output, "--directory-spec", spec or self.spec,
                        "--product-name", "Zepril Frames", *options], check=True)
        return time.perf_counter() - start

    def measure(self, launcher, cpus=None, poll=False):
        # Polling the counters costs the wineserver calls: time without it, measure memory apart.
        line = [self.wine, self.measure_exe] + (["--poll-ms", "0"] if poll else []) + [win_path(launcher)]
        if cpus is not None:
            line = ["taskset", "-c", f"0-{cpus - 1}"] + line
        figures = measured(line, f"frames: {launcher}")
        return figures["wall_us"] / 1e6, figures.get("peak_private", 0)

    def run(self):
        # New names each run: Wine can fail to start a rewritten image that it still maps.
        for old in os.listdir(self.out):
            if old.endswith(".exe"):
                os.remove(os.path.join(self.out, old))
        run = str(os.getpid())
        one = os.path.join(self.out, f"OneFrame-{run}.exe")
        framed = os.path.join(self.out, f"Frames-{run}.exe")
        tiny_dir = os.path.join(self.out, "tiny")
        shutil.rmtree(tiny_dir, ignore_errors=True)
        os.makedirs(tiny_dir)
        shutil.copy(os.path.join(self.args.tree, "Main.exe"), os.path.join(tiny_dir, "Main.exe"))
        tiny = os.path.join(self.out, f"Tiny-{run}.exe")
        self.pack(tiny, app_dir=tiny_dir, spec=self.spec + "-tiny")
        pack_one, pack_framed = [], []
        for i in range(self.args.pack_rounds):
            pack_one.append(self.pack(one if i == 0 else one + f".{i}.exe", "--frame-size", "0"))
            pack_framed.append(self.pack(framed if i == 0 else framed + f".{i}.exe"))
        listing = subprocess.run([self.args.packer, "--list", framed], capture_output=True, text=True,
                                 check=True).stdout
        frames = int(listing.split("attached data:")[1].split("(")[1].split()[0])
        size_one, size_framed = os.path.getsize(one), os.path.getsize(framed)
        default_t = min(frames, self.cpus, 8)

        kinds = [("one frame", one, None)] + [(f"frames T={t}", framed, t) for t in (1, 2, 4) if t < default_t] + \
                [(f"frames T={default_t} (default)", framed, None), ("one-file floor", tiny, None)]
        figures = {(name, start): [] for name, _, _ in kinds for start in ("cold", "warm")}
        memory = {name: [] for name, _, _ in kinds}
        for _ in range(self.args.rounds):
            for name, launcher, cpus in kinds:
                shutil.rmtree(self.unpacked, ignore_errors=True)
                shutil.rmtree(self.unpacked + "-tiny", ignore_errors=True)
                for start in ("cold", "warm"):
                    figures[(name, start)].append(self.measure(launcher, cpus)[0])
        for name, launcher, cpus in kinds:
            shutil.rmtree(self.unpacked, ignore_errors=True)
            for start in ("cold", "warm"):
                memory[name].append(self.measure(launcher, cpus, poll=True)[1])
        median = {key: statistics.median(values) for key, values in figures.items()}
        write = None
        if self.args.phases:
            write = self.best_write(listing)

        print(f"\n== frames: {self.args.name} tree, {self.args.rounds} rounds, median ==")
        print(f"payload: one frame {size_one} bytes, {frames} frames {size_framed} bytes: "
              f"{size_framed / size_one:.4f}x (goal <= 1.015)")
        print(f"packaging: one frame {statistics.median(pack_one):.2f}s, frames {statistics.median(pack_framed):.2f}s: "
              f"{statistics.median(pack_framed) / statistics.median(pack_one):.2f}x (goal <= 0.8)")
        floor = {start: median[("one-file floor", start)] for start in ("cold", "warm")}
        for name, _, cpus in kinds:
            t = cpus or default_t
            goal = t * (8.5 + 2.5) + 8
            print(f"  {name:<24} cold {median[(name, 'cold')]:.3f}s  warm {median[(name, 'warm')]:.3f}s  "
                  f"peak private {max(memory[name]) / MIB:.1f} MiB"
                  + ("" if name in ("one frame", "one-file floor") else f" (goal <= {goal:.1f} MiB)"))
        for name, _, _ in kinds[1:-1]:
            ratios = []
            for start in ("cold", "warm"):
                ours = median[(name, start)] - floor[start]
                theirs = median[("one frame", start)] - floor[start]
                ratios.append(f"{start} {ours / theirs:.2f}x")
            print(f"  above the floor, {name} against one frame: " + ", ".join(ratios))
        if write is not None:
            cold = median[(kinds[-2][0], "cold")] - floor["cold"]
            print(f"  best plain write of the files {write:.3f}s; default cold above the floor {cold:.3f}s: "
                  f"{cold / write:.2f}x (goal <= 1.1)")

    def best_write(self, listing):
        lines = listing.split("entries:")[1].splitlines()[1:]
        names = [line.split(None, 2) for line in lines if line.strip()]
        list_file = os.path.join(self.out, "entries.list")
        with open(list_file, "w") as out:
            out.write("\n".join(f"{size} {name.replace('/', chr(92))}" for size, _, name in names) + "\n")
        scratch = os.path.join(self.cache, "zepril-bench-frames-scratch")
        best = None
        for _ in range(max(1, min(self.args.rounds, 3))):
            shutil.rmtree(scratch, ignore_errors=True)
            result = subprocess.run([self.wine, self.args.phases, win_path(self.args.tree), win_path(list_file),
                                     self.win_cache + "\\zepril-bench-frames-" + self.args.name,
                                     self.win_cache + "\\zepril-bench-frames-scratch", "--passes", "write_threads"],
                                    capture_output=True, text=True)
            for word in result.stdout.split():
                key, _, value = word.partition("=")
                if key.startswith("write_t") and key.endswith("_s"):
                    best = float(value) if best is None else min(best, float(value))
        shutil.rmtree(scratch, ignore_errors=True)
        return best


def copied_tree(source, target, copies):
    """`copies` copies of `source` under `target`, made once (a stamp names what they are)."""
    stamp = target + ".made"  # beside the tree, not packed with it
    wanted = f"{os.path.abspath(source)} x{copies}"
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return target
    shutil.rmtree(target, ignore_errors=True)
    if os.path.exists(stamp):
        os.remove(stamp)
    os.makedirs(target)
    shutil.copy(os.path.join(source, "Main.exe"), os.path.join(target, "Main.exe"))
    for copy in range(copies):
        table = bytes(b ^ (copy + 1) for b in range(256))
        for folder, _, files in os.walk(source):
            relative = os.path.relpath(folder, source)
            out_folder = os.path.normpath(os.path.join(target, f"copy{copy}", relative))
            os.makedirs(out_folder, exist_ok=True)
            for name in files:
                with open(os.path.join(folder, name), "rb") as data:
                    with open(os.path.join(out_folder, name), "wb") as out:
                        out.write(data.read().translate(table))
    with open(stamp, "w") as out:
        out.write(wanted)
    return target


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--packer", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--tree", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--pack-rounds", type=int, default=1)
    parser.add_argument("--phases", help="phases.exe, for the best plain write")
    parser.add_argument("--copies", type=int, default=0)
    args = parser.parse_args()
    if args.copies:
        args.tree = copied_tree(args.tree, os.path.join(args.root, "out", "bench", "big-tree"), args.copies)
    Frames(args).run()


if __name__ == "__main__":
    main()
