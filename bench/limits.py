#!/usr/bin/env python3
"""Every start against the limits of its file work, as ratios in one run, rounds interleaved.

usage: limits.py --root R --packer P --image I --tree DIR --limits EXE [--rounds N] [--copies N]
                 [--before-image IMAGE]

The limits (bench/limits.cpp): writing the tree's files from memory (its folders made in the timed
part, one WriteFile a file) and reading the unpacked tree (1 MiB pieces, CRC-32), each on T = 1, 2,
4 and 8 threads; the best T of each is the limit. The starts: launchers of the default frames, of
8 and 16 MiB frames and of one frame (--frame-size 0), cold (tree removed) and warm (every file up
to date), and the default and one-frame launchers on one processor (taskset), each above the
one-file launcher's start (the floor); the peak private bytes of each. Runs inside the caller's Wine session (WINE_LOADER,
WINEPREFIX). With --copies N the tree is N copies of DIR (bench/frames.py's copied_tree). With
--before-image, the default and one-frame launchers written from that image (of another commit
of the same release) are measured beside them, in the same rounds, the one-frame one on one
processor too.
"""
import argparse
import os
import pwd
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import measured, win_path  # noqa: E402
from frames import copied_tree  # noqa: E402

THREADS = (1, 2, 4, 8)
GOALS = {"cold": 1.15, "warm": 1.10}


class Limits:
    def __init__(self, args):
        self.args = args
        self.wine = os.environ["WINE_LOADER"]
        self.out = os.path.join(args.root, "out", "bench", "limits")
        os.makedirs(self.out, exist_ok=True)
        self.measure_exe = os.path.join(args.root, "out", "bench", "bin", "measure.exe")
        user = pwd.getpwuid(os.getuid()).pw_name
        self.cache = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", user, "AppData", "Local")
        self.win_cache = f"C:\\users\\{user}\\AppData\\Local"
        self.cpu = {}  # processor seconds of each start, by launcher
        self.private = {}  # peak private bytes of each start, by launcher, processors and kind

    def pack(self, name, *options, app_dir=None, image=None):
        output = os.path.join(self.out, f"{name}-{os.getpid()}.exe")
        subprocess.run([self.args.packer, "--quiet", "--image", image or self.args.image, "--app-dir",
                        app_dir or self.args.tree, "--main", "Main.exe", "--output", output, "--directory-spec",
                        "{CACHE_DIR}\\zepril-limits-" + name, "--product-name", "Zepril Limits", *options],
                       check=True)
        return output

    def start(self, launcher, cpus=None, memory=False):
        """Seconds of a start; with `memory`, its peak private bytes instead (sampled every
        millisecond, which costs the start time of its own)."""
        line = [self.wine, self.measure_exe] + (["--poll-ms", "1"] if memory else []) + [win_path(launcher)]
        if cpus is not None:
            line = ["taskset", "-c", f"0-{cpus - 1}"] + line
        figures = measured(line, f"limits: {launcher}")
        return figures["peak_private"] if memory else figures["wall_us"] / 1e6

    def processor_time(self, launcher):
        """A start's processor time, all its threads, from the system's account of the process (Wine
        runs a program in the process it was started as; its server is not counted)."""
        process = subprocess.Popen([self.wine, launcher], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            sys.exit(f"limits: {launcher} ended with {process.returncode}")
        return usage.ru_utime + usage.ru_stime

    def limit(self, *arguments):
        result = subprocess.run([self.wine, self.args.limits, *arguments], capture_output=True, text=True)
        figures = dict(word.partition("=")[::2] for word in result.stdout.split())
        if result.returncode != 0 or "seconds" not in figures:
            sys.exit(f"limits.exe {' '.join(arguments)} failed: {result.stdout} {result.stderr}")
        self.cpu.setdefault(arguments, []).append(float(figures.get("cpu_seconds", 0)))
        return float(figures["seconds"])

    def run(self):
        for old in os.listdir(self.out):
            if old.endswith(".exe"):
                os.remove(os.path.join(self.out, old))
        tiny_dir = os.path.join(self.out, "tiny")
        shutil.rmtree(tiny_dir, ignore_errors=True)
        os.makedirs(tiny_dir)
        shutil.copy(os.path.join(self.args.tree, "Main.exe"), os.path.join(tiny_dir, "Main.exe"))
        launchers = {
            "default": self.pack("default"),
            "16 MiB": self.pack("f16", "--frame-size", "16"),
            "8 MiB": self.pack("f8", "--frame-size", "8"),
            "one frame": self.pack("one", "--frame-size", "0"),
            "identity": self.pack("identity", "--identity-warm-start"),
            "floor": self.pack("tiny", app_dir=tiny_dir),
        }
        folders = {"default": "default", "16 MiB": "f16", "8 MiB": "f8", "one frame": "one", "identity": "identity",
                   "floor": "tiny"}
        if self.args.before_image:
            launchers["default, before"] = self.pack("default-before", image=self.args.before_image)
            launchers["one frame, before"] = self.pack("one-before", "--frame-size", "0",
                                                       image=self.args.before_image)
            folders.update({"default, before": "default-before", "one frame, before": "one-before"})
        listing = subprocess.run([self.args.packer, "--list", launchers["default"]], capture_output=True, text=True,
                                 check=True).stdout
        lines = listing.split("entries:")[1].splitlines()[1:]
        names = [line.split(None, 2) for line in lines if line.strip()]
        list_file = os.path.join(self.out, "entries.list")
        with open(list_file, "w") as out:
            out.write("\n".join(f"{size} {name.replace('/', chr(92))}" for size, _, name in names) + "\n")
        starts = [(name, None) for name in launchers] + [("default", 1), ("one frame", 1)]
        if self.args.before_image:
            starts.append(("one frame, before", 1))
        times = {}
        scratch = "zepril-limits-write"
        read_tree = self.win_cache + "\\zepril-limits-default"
        for _ in range(self.args.rounds):
            for name, cpus in starts:
                shutil.rmtree(os.path.join(self.cache, "zepril-limits-" + folders[name]), ignore_errors=True)
                for kind in ("cold", "warm"):
                    times.setdefault((name, cpus, kind), []).append(self.start(launchers[name], cpus))
            for t in THREADS:
                shutil.rmtree(os.path.join(self.cache, scratch), ignore_errors=True)
                times.setdefault(("write", t), []).append(
                    self.limit("write", win_path(self.args.tree), win_path(list_file), self.win_cache + "\\" + scratch,
                               str(t)))
                times.setdefault(("read", t), []).append(self.limit("read", win_path(list_file), read_tree, str(t)))
        shutil.rmtree(os.path.join(self.cache, scratch), ignore_errors=True)
        for _ in range(min(self.args.rounds, 3)):
            for name in launchers:
                shutil.rmtree(os.path.join(self.cache, "zepril-limits-" + folders[name]), ignore_errors=True)
                self.cpu.setdefault(name, []).append(self.processor_time(launchers[name]))
            for name, cpus in starts:
                shutil.rmtree(os.path.join(self.cache, "zepril-limits-" + folders[name]), ignore_errors=True)
                for kind in ("cold", "warm"):
                    self.private.setdefault((name, cpus, kind), []).append(
                        self.start(launchers[name], cpus, memory=True))
        median = {key: statistics.median(values) for key, values in times.items()}

        print(f"\n== limits: {len(names)} files, {self.args.rounds} rounds interleaved, medians ==")
        best = {}
        for work in ("write", "read"):
            by_t = "/".join(f"{median[(work, t)] * 1000:.0f}" for t in THREADS)
            best_t = min(THREADS, key=lambda t: median[(work, t)])
            best[work] = median[(work, best_t)]
            print(f"{work} limit, T = {'/'.join(map(str, THREADS))}: {by_t} ms; best T = {best_t}")
        floor = {kind: median[("floor", None, kind)] for kind in ("cold", "warm")}
        print(f"one-file floor: cold {floor['cold'] * 1000:.0f} ms, warm {floor['warm'] * 1000:.0f} ms")
        sizes = {name: os.path.getsize(path) for name, path in launchers.items()}
        for name, cpus in starts:
            if name == "floor":
                continue
            label = name + (" on 1 processor" if cpus else "")
            cold = median[(name, cpus, "cold")] - floor["cold"]
            warm = median[(name, cpus, "warm")] - floor["warm"]
            size = "" if cpus or "before" in name else f"; launcher {sizes[name] / sizes['one frame']:.4f}x one frame's size"
            print(f"  {label:<24} cold {cold * 1000:5.0f} ms = {cold / best['write']:.2f}x the write limit "
                  f"(goal <= {GOALS['cold']}), warm {warm * 1000:5.0f} ms = {warm / best['read']:.2f}x the read "
                  f"limit (goal <= {GOALS['warm']}){size}")
        # The warm start by identity: its record's cost to the cold start, and the first warm start
        # after it (by the record alone) against the one-file launcher's warm start.
        identity_cold = median[("identity", None, "cold")] / median[("default", None, "cold")]
        quick = median[("identity", None, "warm")] / floor["warm"]
        print(f"  --identity-warm-start: cold start {identity_cold:.3f}x the default launcher's (goal <= 1.03), "
              f"the first warm start {median[('identity', None, 'warm')] * 1000:.0f} ms = {quick:.2f}x the one-file "
              f"launcher's warm start (goal <= 1.10)")
        cold_cpu = {name: statistics.median(self.cpu[name]) for name in launchers}
        write_t = min(THREADS, key=lambda t: median[("write", t)])
        write_cpu = statistics.median([cpu for key, values in self.cpu.items() if key[0] == "write" and
                                       key[-1] == str(write_t) for cpu in values])
        print(f"processor time of a cold start (the launcher's process; Wine's server not counted), against the "
              f"write limit's timed part at T = {write_t} ({write_cpu * 1000:.0f} ms, as it reports it; goal <= 1.5x):")
        for name in launchers:
            print(f"  {name:<24} {cold_cpu[name] * 1000:5.0f} ms = {cold_cpu[name] / write_cpu:.2f}x")
        for name in ("default", "one frame"):
            if self.args.before_image:
                ratios = []
                for kind in ("cold", "warm"):
                    ours = median[(name, None, kind)] - floor[kind]
                    theirs = median[(name + ", before", None, kind)] - floor[kind]
                    ratios.append(f"{kind} {ours / theirs:.2f}x")
                print(f"  {name} against {name} before: " + ", ".join(ratios))
        for kind in ("cold", "warm"):
            one = median[("one frame", 1, kind)] - floor[kind]
            frames = median[("default", 1, kind)] - floor[kind]
            print(f"  one processor, {kind}: the default frames at {frames / one:.2f}x the one-frame launcher "
                  f"(goal <= 1.05)")
            if self.args.before_image:
                before = median[("one frame, before", 1, kind)] - floor[kind]
                print(f"  one processor, {kind}: the default frames at {frames / before:.2f}x the one-frame launcher "
                      f"before, the one-frame launcher at {one / before:.2f}x (goal <= 1.05)")
        print(f"peak private bytes, the largest of {min(self.args.rounds, 3)} rounds of their own (MiB):")
        for name, cpus in starts:
            label = name + (" on 1 processor" if cpus else "")
            cold, warm = (max(self.private[(name, cpus, kind)]) / (1 << 20) for kind in ("cold", "warm"))
            print(f"  {label:<24} cold {cold:5.1f}, warm {warm:5.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--packer", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--tree", required=True)
    parser.add_argument("--limits", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--copies", type=int, default=0)
    parser.add_argument("--before-image")
    args = parser.parse_args()
    if args.copies:
        args.tree = copied_tree(args.tree, os.path.join(args.root, "out", "bench", "big-tree"), args.copies)
    Limits(args).run()


if __name__ == "__main__":
    main()
