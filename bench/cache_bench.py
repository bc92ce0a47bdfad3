#!/usr/bin/env python3
"""The cache benchmark's trees and measurements (run through bench/cache_bench.sh).

  cache_bench.py make-trees --family-child EXE --bench-child EXE --out DIR
  cache_bench.py measure --root ROOT --out DIR --commit C --before-commit B [--gap-runs N]
                         [--rounds N] [--cold-rounds N]

Rounds are interleaved (launcher, baseline, launcher, baseline, ...), the order turning round
from one round to the next; figures are the median and the minimum of the rounds, ratios those
of the medians (in the "min" column, that of the minimums). Goals are judged on the medians.
Times in ms.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import win_path, stats  # noqa: E402  (the benchmark's own helpers)

OLD_FOLDERS, OLD_FILES = 30, 100  # the old version's tree: 3000 small files and its main program
SMALL_FOLDERS, SMALL_FILES = 200, 50  # 10,000 small files
GOALS = {
    "gap_median_ms": 50, "gap_worst_ms": 200,
    "identity_vs_floor": 1.10, "identity_vs_indexed": 0.3, "small_identity_vs_floor": 1.25,
    "identity_cold": 1.05, "before_range": (0.98, 1.02),
}


# -- trees ----------------------------------------------------------------------------------
def write_tree(tree, main_exe, files):
    """Writes `files` ({relative path: bytes}) and Main.exe into `tree`, unless its stamp says
    it holds them already (then nothing is touched, so the launchers are not written again)."""
    digest = hashlib.sha256(open(main_exe, "rb").read())
    for name in sorted(files):
        digest.update(name.encode() + b"\0" + files[name])
    stamp = tree.rstrip("/") + ".stamp"
    if os.path.isdir(tree) and os.path.exists(stamp) and open(stamp).read().strip() == digest.hexdigest():
        return
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    shutil.copyfile(main_exe, os.path.join(tree, "Main.exe"))
    for name, data in files.items():
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    with open(stamp, "w") as out:
        out.write(digest.hexdigest() + "\n")


def make_trees(args):
    old = {f"f{folder}/file{file}.txt": f"text {folder} {file}\n".encode()
           for folder in range(OLD_FOLDERS) for file in range(OLD_FILES)}
    write_tree(os.path.join(args.out, "gap-tree"), args.family_child, old)
    small = {f"d{folder:03}/f{file:02}.txt": (f"small file {folder} {file} " * (1 + (folder + file) % 8)).encode()
             for folder in range(SMALL_FOLDERS) for file in range(SMALL_FILES)}
    write_tree(os.path.join(args.out, "small-tree"), args.bench_child, small)
    write_tree(os.path.join(args.out, "tiny-tree"), args.bench_child, {})


# -- measuring ------------------------------------------------------------------------------
def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def report(text):
    return {key: value for key, _, value in (word.partition("=") for word in text.split()) if value}


class CacheBench:
    def __init__(self, args):
        self.args = args
        self.work = args.out
        self.wine = os.environ["WINE_LOADER"]
        bin_dir = os.path.join(args.root, "out", "bench", "bin")
        self.measure_exe = os.path.join(bin_dir, "measure.exe")
        self.tools_exe = os.path.join(bin_dir, "cache_tools.exe")
        self.bare_exe = os.path.join(bin_dir, "bench_child.exe")
        user = os.environ.get("USER") or __import__("pwd").getpwuid(os.getuid()).pw_name
        self.cache = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", user, "AppData", "Local")
        self.win_cache = f"C:\\users\\{user}\\AppData\\Local"
        self.rows = []   # (figure, median, min, goal text, met)
        self.notes = []

    def exe(self, name):
        return os.path.join(self.work, name + ".exe")

    def wine_run(self, program, *arguments):
        result = subprocess.run([self.wine, program, *arguments], capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"cache bench: {program} {' '.join(arguments)} failed ({result.returncode}): "
                     f"{result.stdout.strip()} {result.stderr.strip()}")
        return result.stdout

    def start(self, launcher):
        """One start of a launcher (or any program) through measure.exe: its wall time in ms."""
        figures = report(self.wine_run(self.measure_exe, win_path(launcher)))
        if figures.get("exit") != "0":
            sys.exit(f"cache bench: {launcher} exited with {figures.get('exit')}")
        return int(figures["wall_us"]) / 1000

    def record_of(self, folder_name):
        """The tree record (under ZeprilOnefile) that names the folder, or None."""
        needle = folder_name.encode("utf-16-le")
        for parent, _, files in os.walk(os.path.join(self.cache, "ZeprilOnefile")):
            for name in files:
                path = os.path.join(parent, name)
                if name.endswith(".tree") and needle in open(path, "rb").read():
                    return path
        return None

    def clear(self, folder_name):
        """Removes an unpacked tree and its record: the next start is a first one."""
        shutil.rmtree(os.path.join(self.cache, folder_name), ignore_errors=True)
        record = self.record_of(folder_name)
        if record:
            os.remove(record)

    def rounds(self, count, cases, before_each=None):
        """Runs the cases ({label: callable returning ms}) interleaved, the order turning round every
        round; returns {label: [ms, ...]}."""
        times = {label: [] for label in cases}
        labels = list(cases)
        for index in range(count):
            for label in (labels if index % 2 == 0 else labels[::-1]):
                if before_each:
                    before_each(label)
                times[label].append(cases[label]())
        return times

    def row(self, figure, values, goal="", met=None):
        low, median = stats(values)
        self.rows.append((figure, f"{median:.1f}", f"{low:.1f}", goal, met))
        return median

    def ratio(self, figure, over, under, limit=None, window=None):
        value = statistics.median(over) / statistics.median(under)
        per_round = sorted(a / b for a, b in zip(over, under))
        spread = f" (rounds {per_round[0]:.2f}-{per_round[-1]:.2f})"
        if window:
            met = window[0] <= value <= window[1]
            goal = f"{window[0]:.2f}-{window[1]:.2f}x"
        elif limit is not None:
            met, goal = value <= limit, f"<= {limit:.2f}x"
        else:
            met, goal = None, "reported"
        lowest = min(over) / min(under)  # less swayed by other work on the machine than the medians
        self.rows.append((figure, f"{value:.3f}x{spread}", f"{lowest:.3f}x", goal, met))
        return value

    # -- 1. the exit after removal of an old version ------------------------------------------
    def gap_run(self, side):
        folder = f"zepril-cbench-gap-{side}"
        old = os.path.join(self.cache, folder, "1.0")
        whole = OLD_FOLDERS * OLD_FILES + 1
        self.start(self.exe(f"Gap1-{side}"))  # the old version, whole again
        if count_files(old) != whole:
            sys.exit(f"cache bench: the old tree of {side} holds {count_files(old)} files, not {whole}")
        held = report(self.wine_run(self.tools_exe, "released", f"{self.win_cache}\\{folder}\\1.0", "30000"))
        if held["released"] != "1":
            sys.exit(f"cache bench: the old tree of {side} is still held after 30 s")
        output = self.wine_run(self.tools_exe, "exit-gap", win_path(self.exe(f"Gap2-{side}")))
        figures = report(output)
        if figures.get("exit") != "0" or "ended" not in figures:
            sys.exit(f"cache bench: Gap2-{side} failed: {output.strip()}")
        gap_ms = (int(figures["exited"]) - int(figures["ended"])) / 10000
        left = count_files(old) if os.path.isdir(old) else 0
        return gap_ms, int(figures["wall_us"]) / 1000, whole - left, int(held["waited_ms"])

    def exit_gap(self):
        for side in ("now", "before"):
            shutil.rmtree(os.path.join(self.cache, f"zepril-cbench-gap-{side}"), ignore_errors=True)
        runs = {"now": [], "before": []}
        for index in range(self.args.gap_runs):
            for side in (("now", "before") if index % 2 == 0 else ("before", "now")):
                runs[side].append(self.gap_run(side))
        for side, label in (("now", "this tree"), ("before", self.args.before_commit)):
            gaps = [run[0] for run in runs[side]]
            removed = [run[2] for run in runs[side]]
            if side == "now":
                self.row(f"1. exit gap, {label} (ms)", gaps, f"median <= {GOALS['gap_median_ms']}",
                                  statistics.median(gaps) <= GOALS["gap_median_ms"])
                self.rows.append((f"1. exit gap worst, {label} (ms)", f"{max(gaps):.1f}", "",
                                  f"< {GOALS['gap_worst_ms']}", max(gaps) < GOALS["gap_worst_ms"]))
            else:
                self.row(f"1. exit gap, {label} (ms)", gaps, "about 5000 (reported)")
            self.row(f"1. launcher 2.0 wall, {label} (ms)", [run[1] for run in runs[side]])
            self.notes.append(f"exit gap {label}: gaps {', '.join(f'{g:.0f}' for g in gaps)} ms; old files removed "
                              f"per run {min(removed)}-{max(removed)} of {OLD_FOLDERS * OLD_FILES + 1}; "
                              f"hold released after {max(run[3] for run in runs[side])} ms at most")

    # -- 2., 3. warm starts ---------------------------------------------------------------------
    def warm(self, tree, number, floor_goal, listing):
        names = {"identity": f"Identity-{tree}", "floor": "Tiny", "indexed": f"Indexed-{tree}",
                 "default": f"Default-{tree}"}
        for label in names:  # the first start unpacks (and writes the record), the second checks
            self.clear(f"zepril-cbench-{tree}-{label}" if label != "floor" else "zepril-cbench-tiny")
            self.start(self.exe(names[label]))
            self.start(self.exe(names[label]))
        cases = {label: (lambda name=name: self.start(self.exe(name))) for label, name in names.items()}
        lists = []
        if listing:
            root = f"{self.win_cache}\\zepril-cbench-{tree}-identity"
            record = self.record_of(f"zepril-cbench-{tree}-identity")
            record_win = "Z:" + record.replace("/", "\\") if record else None
            cases["bare"] = lambda: self.start(self.bare_exe)

            def list_tree():  # a program that only opens and lists the folders and reads the record
                figures = report(self.wine_run(self.measure_exe, win_path(self.tools_exe), "list", root,
                                               *([record_win] if record_win else [])))
                lists.append(figures)
                return int(figures["wall_us"]) / 1000
            cases["listing"] = list_tree
        times = self.rounds(self.args.rounds, cases)
        prefix = f"{number}. {tree} tree"
        for label in ("identity", "floor", "indexed", "default"):
            self.row(f"{prefix} warm, {label} (ms)", times[label])
        self.ratio(f"{prefix}: identity / floor (one-file warm start)", times["identity"], times["floor"], floor_goal)
        if tree == "bench":
            self.ratio(f"{prefix}: identity / indexed warm", times["identity"], times["indexed"],
                       GOALS["identity_vs_indexed"])
        else:
            self.ratio(f"{prefix}: identity / indexed warm", times["identity"], times["indexed"])
        self.ratio(f"{prefix}: identity / default warm", times["identity"], times["default"])
        if listing:
            self.row(f"{prefix}: a bare program's start (ms)", times["bare"])
            self.row(f"{prefix}: a program that lists the tree and reads the record (ms)", times["listing"])
            for key, label in (("open_us", "folder opens"), ("list_us", "folder listings"),
                               ("read_us", "record read")):
                self.row(f"{prefix}: {label}, in one process (ms)", [int(f[key]) / 1000 for f in lists])
            first = lists[0]
            record_size = os.path.getsize(record) if record else 0
            self.notes.append(f"{tree} tree listing: {first['folders']} folders, {first['entries']} entries; "
                              f"record {record_size} bytes")
            extra = statistics.median(times["identity"]) - statistics.median(times["floor"])
            listed = statistics.median([(int(f["open_us"]) + int(f["list_us"]) + int(f["read_us"])) / 1000
                                        for f in lists])
            self.notes.append(f"{tree} tree: identity warm start - floor = {extra:.1f} ms (medians); the same "
                              f"folder opens, listings and record read in a process of their own: {listed:.1f} ms "
                              f"({100 * listed / extra:.0f} % of it)")
        return times

    # -- 4. cold start with the record written --------------------------------------------------
    def cold_identity(self):
        names = {"identity": "Identity-bench", "default": "Default-bench"}
        folders = {"identity": "zepril-cbench-bench-identity", "default": "zepril-cbench-bench-default"}
        cases = {label: (lambda name=name: self.start(self.exe(name))) for label, name in names.items()}
        times = self.rounds(self.args.cold_rounds, cases, lambda label: self.clear(folders[label]))
        self.row("4. bench tree cold, identity (ms)", times["identity"])
        self.row("4. bench tree cold, default (ms)", times["default"])
        self.ratio("4. cold: identity / default", times["identity"], times["default"], GOALS["identity_cold"])

    # -- 5. --remove-old-versions against the commit before -------------------------------------
    def removal_option(self):
        label = self.args.before_commit
        folders = {"now": "zepril-cbench-rm-now", "before": "zepril-cbench-rm-before"}
        cold = {side: (lambda side=side: self.start(self.exe(f"RemoveOld-{side}"))) for side in folders}
        cold_times = self.rounds(self.args.cold_rounds, cold, lambda side: self.clear(folders[side]))
        warm = {side: (lambda side=side: self.start(self.exe(f"RemoveOld-{side}"))) for side in folders}
        for side in folders:
            self.start(self.exe(f"RemoveOld-{side}"))
        warm_times = self.rounds(self.args.rounds, warm)
        for kind, times in (("cold", cold_times), ("warm", warm_times)):
            self.row(f"5. --remove-old-versions {kind}, this tree (ms)", times["now"])
            self.row(f"5. --remove-old-versions {kind}, {label} (ms)", times["before"])
            self.ratio(f"5. {kind}: this tree / {label}", times["now"], times["before"],
                       window=GOALS["before_range"])

    # -- where a quick start's time goes: the Unix system calls of one start ----------------------
    def system_calls(self, launchers):
        """One start of each launcher under `strace -f -c` (after the timed rounds): the calls of the
        launcher, its child and measure.exe, as counted by strace, most frequent first."""
        if not shutil.which("strace"):
            self.notes.append("strace not found: no system-call counts")
            return
        counts = {}
        for name in launchers:
            path = os.path.join(self.work, f"strace-{name}.txt")
            subprocess.run(["strace", "-f", "-c", "-o", path, self.wine, self.measure_exe, win_path(self.exe(name))],
                           capture_output=True, check=True)
            calls = {}
            for line in open(path):
                words = line.split()
                if len(words) >= 5 and words[0][0].isdigit() and words[-1] != "total":
                    calls[words[-1]] = int(words[3])
            counts[name] = calls
        first, second = launchers
        names = sorted(counts[first], key=lambda n: counts[second].get(n, 0) - counts[first][n])[:8]
        total = {name: sum(counts[name].values()) for name in launchers}
        self.notes.append(f"system calls of one start (strace -f -c; launcher, child and measure.exe): {first} "
                          f"{total[first]}, {second} {total[second]}; most added: " +
                          ", ".join(f"{n} {counts[first].get(n, 0)} vs {counts[second].get(n, 0)}" for n in names))

    def print_rows(self):
        print("\n| figure | median | min | goal | |")
        print("| --- | ---: | ---: | --- | --- |")
        for figure, median, low, goal, met in self.rows:
            mark = "" if met is None else ("met" if met else "MISSED")
            print(f"| {figure} | {median} | {low} | {goal} | {mark} |")
        print()
        for note in self.notes:
            print(f"- {note}")


def measure(args):
    bench = CacheBench(args)
    print(f"cache bench: commit {args.commit}, before {args.before_commit}; {os.cpu_count()} cores, "
          f"load {' '.join(f'{x:.2f}' for x in os.getloadavg())} at start", flush=True)
    bench.removal_option()
    bench.cold_identity()
    bench.warm("bench", 2, GOALS["identity_vs_floor"], listing=False)
    bench.warm("small", 3, GOALS["small_identity_vs_floor"], listing=True)
    bench.exit_gap()
    bench.system_calls(["Identity-small", "Tiny"])
    bench.print_rows()
    for name in os.listdir(bench.cache):  # the unpacked copies are not kept
        if name.startswith("zepril-cbench-"):
            bench.clear(name)
    print(f"\nload {' '.join(f'{x:.2f}' for x in os.getloadavg())} at the end")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    trees = commands.add_parser("make-trees")
    trees.add_argument("--family-child", required=True)
    trees.add_argument("--bench-child", required=True)
    trees.add_argument("--out", required=True)
    run = commands.add_parser("measure")
    run.add_argument("--root", required=True)
    run.add_argument("--out", required=True)
    run.add_argument("--commit", required=True)
    run.add_argument("--before-commit", required=True)
    run.add_argument("--gap-runs", type=int, default=10)
    run.add_argument("--rounds", type=int, default=9)
    run.add_argument("--cold-rounds", type=int, default=5)
    args = parser.parse_args()
    if args.command == "make-trees":
        make_trees(args)
    else:
        measure(args)


if __name__ == "__main__":
    main()
