#!/usr/bin/env python3
"""Runs launchers that unpack into the scanner stand-in's drive, every close of a written file
delayed, and watches them from the Linux side (see delayed_close_test.sh):
  - a cold start: when the update lock is let go (the wineserver's POSIX lock on the lock file,
    in /proc/locks), no close is asleep in the stand-in and every file's close has returned;
  - a cold start of 150 small files and then a broken stream, with a folder where the last small
    file goes: when the failure is reported (the first bytes on standard error), no close is
    asleep; the report names that file's open, the status is 2 and no child ran.
  delayed_close_watch.py MOUNT DRIVE LAUNCHER_DIR LOCAL_APPDATA
"""
import os
import shutil
import subprocess
import sys
import threading
import time

DELAY_US = 30000
FILES = 155  # entries of the concurrent fixture
BLOCKED = "small\\249.txt"  # in the late failure's stream (tests/extraction.cmake)

mount, drive, launchers, local = sys.argv[1:5]
wine = os.environ["WINE_LOADER"]
failures = []


def check(condition, what):
    print(("ok:     " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)


def stand_in(name):
    return int(os.getxattr(mount, "user.scanner." + name))


def lock_inode(target):
    """The inode of the target's lock file, <local>\\ZeprilOnefile\\locks\\<FNV-1a of the
    upper-cased path>.lock, once it exists."""
    value = 14695981039346656037
    for unit in target.upper().encode("utf-16-le")[::2]:
        value = ((value ^ unit) * 1099511628211) & (2 ** 64 - 1)
    path = os.path.join(local, "ZeprilOnefile", "locks", f"{value:016x}.lock")
    try:
        return os.stat(path).st_ino
    except OSError:
        return None


def locked(inode):
    with open("/proc/locks") as locks:
        return any(line.split()[5].rsplit(":", 1)[1] == str(inode) for line in locks if len(line.split()) > 5)


def start(name):
    launcher = "Z:" + os.path.join(launchers, name + ".exe").replace("/", "\\")
    return subprocess.Popen([wine, launcher], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def fresh_tree(name):
    tree = os.path.join(mount, "zepril-tests", name)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.dirname(tree), exist_ok=True)
    os.setxattr(mount, "user.scanner.delay_us", str(DELAY_US).encode())
    os.setxattr(mount, "user.scanner.delayed", b"0")
    return tree, f"{drive}\\zepril-tests\\{name}"


def lock_run():
    tree, target = fresh_tree("delayed_lock")
    process = start("delayed_lock")
    inode, held, at_release = None, False, None
    while process.poll() is None and at_release is None:
        inode = inode or lock_inode(target)
        if inode is not None:
            if locked(inode):
                held = True
            elif held:
                at_release = (stand_in("asleep"), stand_in("delayed"))
        time.sleep(0.0005)
    out, err = process.communicate(timeout=120)
    check(process.returncode == 0, f"the cold start ends with status 0 (got {process.returncode}: {err!r})")
    check(b"argc=" in out, "its child ran")
    check(held and at_release is not None, "the update lock was seen held, then let go")
    if at_release:
        asleep, delayed = at_release
        check(asleep == 0 and delayed == FILES, f"when the lock was let go, no close was asleep ({asleep}) and all "
              f"{FILES} files' closes had returned ({delayed})")


def failure_run():
    tree, target = fresh_tree("delayed_late_failure")
    os.makedirs(os.path.join(tree, *BLOCKED.split("\\")))
    process = start("delayed_late_failure")
    seen = {}

    def read_errors():
        first = process.stderr.read(1)
        seen["asleep"] = stand_in("asleep")
        seen["err"] = first + process.stderr.read()

    reader = threading.Thread(target=read_errors)
    reader.start()
    out = process.stdout.read()
    reader.join(timeout=120)
    process.wait(timeout=120)
    expected = f"Error, failed to open '{target}\\{BLOCKED}' for writing.\r\n".encode()
    check(process.returncode == 2, f"the run with a late failure ends with status 2 (got {process.returncode})")
    check(seen.get("err") in (expected, expected.replace(b"\r\n", b"\n")),
          f"it reports that open failure alone (got {seen.get('err')!r})")
    check(b"argc=" not in out, "no child ran")
    check(seen.get("asleep") == 0, f"when the failure was reported, no close was asleep ({seen.get('asleep')})")


lock_run()
failure_run()
os.setxattr(mount, "user.scanner.delay_us", b"0")
shutil.rmtree(os.path.join(mount, "zepril-tests"), ignore_errors=True)
sys.exit(1 if failures else 0)
