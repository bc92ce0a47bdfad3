#!/usr/bin/env python3
"""The update benchmark of --reuse-old-versions (run through bench/reuse_bench.sh).

usage: reuse_bench.py --packer P --image I --bench DIR [--rounds N] [--copies N]
                       [--scanner-mount M --scanner-drive D: [--scanner-delay-us N]]

Version 1.0 is the benchmark tree (bench/make_tree.py); 2.1 has 1 % of its bytes changed, 2.2
10 % (whole files, chosen with a fixed seed, every byte's low bit flipped, so they compress as
before). All launchers are packed with the defaults (frames of 32 MiB) into one directory spec.
Measured in rounds, interleaved, the order turning round every round (wall time through
measure.exe, from an empty cache or after a start of 1.0):
  cold        2.1 without the option (only --remove-old-versions), nothing unpacked yet
  cold_index  2.1 with the index but without the option (--indexed-warm-start --remove-old-versions)
  cold_reuse  2.1 with the option, nothing unpacked yet: one more record lookup than cold_index
  update_1    2.1 with the option, after 1.0 ran
  update_10   2.2 with the option, after 1.0 ran
  warm        2.1 with the option started again (the floor of a start that writes nothing)
  floor       a launcher of Main.exe alone with the option, started again: the one-file floor
Prints a table of medians and ratios against the cold start, and of the updates above the floor.
With --copies N the tree is N copies of the bench tree (bench/frames.py's copied_tree; 9: the
2.1 GB tree). With --scanner-mount the cache base (ZEPRIL_ONEFILE_CACHE_BASE) is a folder of the
scanner stand-in's mount (bench/scanner_fs.c, drive D: of the prefix), each close of a written
file costing the given delay (default 10 ms), and only cold, update_1 and floor are measured.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frames import copied_tree  # noqa: E402

SPEC = "{CACHE_DIR}\\zepril-rbench\\{VERSION}"
PRODUCT = "ZeprilReuseBench"


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def changed_tree(source, target, fraction, seed):
    """A copy of `source` with whole files changed until `fraction` of its bytes are."""
    if os.path.isdir(target):
        shutil.rmtree(target)
    shutil.copytree(source, target)
    files = []
    for parent, _, names in os.walk(target):
        for name in names:
            path = os.path.join(parent, name)
            if os.path.relpath(path, target) != "Main.exe":
                files.append(path)
    files.sort()
    total = sum(os.path.getsize(path) for path in files)
    chooser = random.Random(seed)
    chooser.shuffle(files)
    changed = 0
    for path in files:
        size = os.path.getsize(path)
        if changed >= fraction * total:
            break
        if size > 1.5 * (fraction * total - changed) + 65536:  # no file much larger than what is left to change
            continue
        data = bytearray(open(path, "rb").read())
        for i in range(len(data)):
            data[i] ^= 1
        open(path, "wb").write(bytes(data))
        changed += size
    return changed, total


class Bench:
    def __init__(self, args):
        self.args = args
        self.wine = "/usr/lib/wine/wine64"
        self.measure = os.path.join(args.bench, "bin", "measure.exe")
        self.work = os.path.join(args.bench, "reuse")
        prefix = os.environ["WINEPREFIX"]
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        self.cache = os.path.join(prefix, "drive_c", "users", user, "AppData", "Local")
        self.environment = dict(os.environ)
        if args.scanner_mount:
            self.cache = os.path.join(args.scanner_mount, "rbench-cache")
            os.makedirs(self.cache, exist_ok=True)
            self.environment["ZEPRIL_ONEFILE_CACHE_BASE"] = args.scanner_drive + "\\rbench-cache"
            os.setxattr(args.scanner_mount, "user.scanner.delay_us", str(args.scanner_delay_us).encode())

    def pack(self, name, tree, version, options):
        output = os.path.join(self.work, name + ".exe")
        subprocess.run([self.args.packer, "--quiet", "--app-dir", tree, "--main", "Main.exe", "--output", output,
                        "--image", self.args.image, "--directory-spec", SPEC, "--product-name", PRODUCT,
                        "--version-text", version, *options], check=True)
        return output

    def start(self, launcher):
        for _ in range(3):  # Wine now and then loses a program in its loader: ended at once, no output
            result = subprocess.run([self.wine, self.measure, win_path(launcher)], capture_output=True, text=True,
                                    env=self.environment)
            if result.stdout.strip():
                break
        figures = dict(item.split("=", 1) for item in result.stdout.split() if "=" in item)
        if figures.get("exit") != "0":
            sys.exit(f"reuse bench: {launcher} failed: {result.stdout} {result.stderr}")
        return int(figures["wall_us"]) / 1000

    def clear(self):
        shutil.rmtree(os.path.join(self.cache, "zepril-rbench"), ignore_errors=True)
        needle = PRODUCT.encode("utf-16-le")
        trees = os.path.join(self.cache, "ZeprilOnefile", "trees")
        for name in os.listdir(trees) if os.path.isdir(trees) else []:
            path = os.path.join(trees, name)
            if needle in open(path, "rb").read():
                os.remove(path)

    def run(self):
        os.makedirs(self.work, exist_ok=True)
        tree = os.path.join(self.args.bench, "tree")
        if self.args.copies:
            tree = copied_tree(tree, os.path.join(self.args.bench, "big-tree"), self.args.copies)
        one_file = os.path.join(self.work, "one-file")
        shutil.rmtree(one_file, ignore_errors=True)
        os.makedirs(one_file)
        shutil.copy(os.path.join(tree, "Main.exe"), one_file)
        # With the scanner stand-in or the 2 GB tree: only the cold start and the update with 1 %.
        limited = bool(self.args.scanner_mount or self.args.copies)
        trees = {}
        for name, fraction, seed in (("v2_1", 0.01, 1), ("v2_10", 0.10, 10))[:1 if limited else 2]:
            target = os.path.join(self.work, name)
            changed, total = changed_tree(tree, target, fraction, seed)
            trees[name] = target
            print(f"{name}: {changed:,} of {total:,} bytes changed ({changed / total:.1%})")
        old = self.pack("r1_0", tree, "1.0", ["--reuse-old-versions"])
        plain = self.pack("r2_1_plain", trees["v2_1"], "2.1", ["--remove-old-versions"])
        update_1 = self.pack("r2_1", trees["v2_1"], "2.1", ["--reuse-old-versions"])
        floor = self.pack("r_floor", one_file, "0.1", ["--reuse-old-versions"])
        if not limited:
            indexed = self.pack("r2_1_indexed", trees["v2_1"], "2.1", ["--indexed-warm-start", "--remove-old-versions"])
            update_10 = self.pack("r2_2", trees["v2_10"], "2.2", ["--reuse-old-versions"])

        def after_old(launcher):
            def case():
                self.clear()
                self.start(old)
                return self.start(launcher)
            return case

        def fresh(launcher):
            def case():
                self.clear()
                return self.start(launcher)
            return case

        def again(launcher):
            def case():
                self.clear()
                self.start(launcher)
                return self.start(launcher)
            return case

        cases = {"cold": fresh(plain), "update_1": after_old(update_1), "floor": again(floor)}
        if not limited:
            cases.update({"cold_index": fresh(indexed), "cold_reuse": fresh(update_1),
                          "update_10": after_old(update_10), "warm": again(update_1)})
        times = {label: [] for label in cases}
        labels = list(cases)
        for index in range(self.args.rounds):
            for label in labels if index % 2 == 0 else labels[::-1]:
                times[label].append(cases[label]())
        self.clear()
        cold = statistics.median(times["cold"])
        print(f"{'start':<12} {'median ms':>10} {'min ms':>9} {'ratio to cold':>14}  goal")
        goals = {"update_1": 0.20} if limited else {"cold_reuse": 1.02, "update_1": 0.30, "update_10": 0.45}
        for label in labels:
            median = statistics.median(times[label])
            ratio = median / cold
            goal = goals.get(label)
            verdict = "" if goal is None else f"<= {goal:.2f}x: {'met' if ratio <= goal else 'missed'}"
            print(f"{label:<12} {median:>10.1f} {min(times[label]):>9.1f} {ratio:>13.3f}x  {verdict}")
        floor = statistics.median(times["floor"])
        for label in ("update_1", "update_10"):
            if label in times:
                above = (statistics.median(times[label]) - floor) / (cold - floor)
                print(f"{label} above the floor: {above:.3f}x of the cold start above it")
        if "cold_reuse" in times:
            lookup = statistics.median(times["cold_reuse"]) / statistics.median(times["cold_index"])
            print(f"cold_reuse against cold_index (the record lookup alone): {lookup:.3f}x, <= 1.02x: "
                  f"{'met' if lookup <= 1.02 else 'missed'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packer", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--copies", type=int, default=0)
    parser.add_argument("--scanner-mount")
    parser.add_argument("--scanner-drive", default="S:")
    parser.add_argument("--scanner-delay-us", type=int, default=10000)
    Bench(parser.parse_args()).run()


if __name__ == "__main__":
    main()
