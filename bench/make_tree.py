#!/usr/bin/env python3
"""Writes the benchmark's application tree, the same one on every run of the same machine.

usage: make_tree.py <main.exe> <tree directory>

Shape: 1164 files, 236,556,103 bytes in all, the largest 86,293,504 bytes, names of 8 to 68
units with at most 4 backslashes, printable ASCII. The first file is <main.exe> as "Main.exe".
The contents are consecutive pieces of one pool: the Windows DLLs and programs of Wine's PE
folder (one of each family of near-equal versions), then Wine's data files, concatenated in
name order, so the entries compress like real Windows binaries (the largest entries join
several whole DLLs). Entries in the asset folders (data, resources) hold deflated pool bytes,
as an application's packed assets do. Nothing in the pool is used twice. The tree is
rewritten only when its description changes (a stamp beside it).
"""
import hashlib
import math
import os
import random
import re
import shutil
import sys
import zlib

FILES = 1164
TOTAL_BYTES = 236_556_103
LARGEST = 86_293_504
SECOND_LARGEST = 24_117_248
SEED = 2536
POOL_DIRS = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/share/wine"]

# Folders of the tree: up to four components, so a name has at most four backslashes.
FOLDERS = [
    "", "", "", "lib", "lib", "plugins", "data", "share", "resources",
    "lib\\encodings", "lib\\json", "lib\\xml", "lib\\site-packages", "plugins\\imageformats",
    "plugins\\platforms", "data\\maps", "share\\icons", "share\\locale", "resources\\fonts",
    "lib\\site-packages\\numpy", "lib\\site-packages\\PIL", "lib\\xml\\dom", "share\\icons\\hicolor",
    "data\\maps\\tiles", "lib\\site-packages\\certifi", "share\\locale\\de",
    "lib\\site-packages\\numpy\\core", "lib\\site-packages\\numpy\\linalg",
    "share\\icons\\hicolor\\48x48", "data\\maps\\tiles\\z12", "share\\locale\\de\\LC_MESSAGES",
]
LONGEST_NAME = 68
# Entries in these folders are deflated pieces of the pool, ASSET_INPUT times their size.
ASSET_FOLDERS = ("data", "resources")
ASSET_INPUT = 6
STEMS = [("core", "dll"), ("helpers", "pyd"), ("image_codecs", "dll"), ("renderer", "dll"),
         ("_multiarray_umath", "pyd"), ("qt_platform", "dll"), ("network", "pyd"), ("select", "pyd"),
         ("unicodedata", "pyd"), ("sqlite_bridge", "dll"), ("fonts", "ttf"), ("atlas", "dat"),
         ("python_runtime", "dll"), ("crypto_backend", "pyd"), ("audio_mixer", "dll"), ("ui", "qm")]


def family(path):
    """Wine builds some DLLs in many near-equal versions (d3dx9_24 .. d3dx9_43, msvcr70 ..
    msvcr120): they share one family, of which the pool keeps only the largest member, so that
    the tree does not compress better than a real application."""
    stem = os.path.basename(path).rsplit(".", 1)[0].lower()
    return os.path.dirname(path) + "/" + re.sub(r"[0-9_]+", "", stem)


def pool_files():
    files = []
    for folder in POOL_DIRS:
        for base, dirs, names in os.walk(folder):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(base, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    files.append(path)
    largest = {}
    for path in files:
        key = family(path)
        if key not in largest or os.path.getsize(path) > os.path.getsize(largest[key]):
            largest[key] = path
    kept = set(largest.values())
    return [path for path in files if path in kept]


def entry_sizes(main_size, rng):
    """Sizes of every entry after the main one: the largest, the second largest, then a
    log-normal spread of the rest scaled to the total."""
    rest_count = FILES - 3
    budget = TOTAL_BYTES - main_size - LARGEST - SECOND_LARGEST
    raw = [math.exp(rng.gauss(0.0, 2.0)) for _ in range(rest_count)]
    cap = 12_000_000
    scale = budget / sum(raw)
    for _ in range(60):  # scale so that the capped sizes add up to the budget
        sizes = [min(cap, max(200, int(r * scale))) for r in raw]
        scale *= budget / sum(sizes)
    sizes = [min(cap, max(200, int(r * scale))) for r in raw]
    sizes[sizes.index(max(sizes))] += budget - sum(sizes)
    assert all(200 <= s < SECOND_LARGEST for s in sizes), "size spread out of shape"
    return [LARGEST, SECOND_LARGEST] + sizes


def is_asset(name):
    return name.startswith(ASSET_FOLDERS)


def entry_names(count, rng):
    names = []
    for index in range(count):
        # The two largest entries are libraries; an asset takes ASSET_INPUT times its size.
        folders = FOLDERS if index >= 2 else [f for f in FOLDERS if not f.startswith(ASSET_FOLDERS)]
        folder = rng.choice(folders)
        stem, ext = rng.choice(STEMS)
        if folder.startswith(ASSET_FOLDERS):
            ext = "pak" if folder.startswith("data") else "bin"
        elif folder.startswith("share\\locale"):
            ext = "mo"
        suffix = f"_{index:04d}.{ext}"
        prefix = folder + "\\" if folder else ""
        room = LONGEST_NAME - len(prefix) - len(suffix)
        names.append(prefix + stem[:room].lower() + suffix)
    # One name of the longest length, for the shape.
    first = names[1]
    folder, _, base = first.rpartition("\\")
    pad = LONGEST_NAME - len(first)
    if pad > 0:
        names[1] = (folder + "\\" if folder else "") + "x" * pad + base
    return names


def describe():
    """The tree's description: every entry's name, size and pool piece."""
    main_exe = sys.argv[1]
    main_size = os.path.getsize(main_exe)
    rng = random.Random(SEED)
    pool = pool_files()
    sizes = entry_sizes(main_size, rng)
    order = list(range(len(sizes)))
    rng.shuffle(order)  # the pool's pieces go to entries in a mixed order of sizes
    # Names first: an entry in an asset folder holds deflated data, as packed assets do.
    names = entry_names(len(sizes), rng)
    pieces = [None] * len(sizes)
    offset = 0
    for i in order:
        taken = sizes[i] * ASSET_INPUT if is_asset(names[i]) else sizes[i]
        pieces[i] = (offset, taken, sizes[i])
        offset += taken
    pool_sizes = [os.path.getsize(p) for p in pool]
    if offset > sum(pool_sizes):
        sys.exit(f"make_tree: the pool holds {sum(pool_sizes)} bytes, {offset} are needed")
    return main_exe, main_size, pool, pool_sizes, pieces, names


def write_tree(tree, main_exe, pool, pool_sizes, pieces, names):
    if os.path.exists(tree):
        shutil.rmtree(tree)
    os.makedirs(tree)
    shutil.copyfile(main_exe, os.path.join(tree, "Main.exe"))
    # Read the pool once, front to back, handing each piece to its file.
    by_offset = sorted(range(len(pieces)), key=lambda i: pieces[i][0])
    handles = iter(pool)
    current = None
    remaining_in_file = 0
    for i in by_offset:
        path = os.path.join(tree, *names[i].split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        _, left, size = pieces[i]
        chunks = []
        while left > 0:
            if remaining_in_file == 0:
                if current:
                    current.close()
                source = next(handles)
                current = open(source, "rb")
                remaining_in_file = os.path.getsize(source)
            chunk = current.read(min(left, remaining_in_file, 1 << 20))
            chunks.append(chunk)
            left -= len(chunk)
            remaining_in_file -= len(chunk)
        data = b"".join(chunks)
        if is_asset(names[i]):
            deflated = zlib.compress(data, 6)
            salt = 1
            while len(deflated) < size:  # data that deflates very well: more of it, otherwise
                deflated += zlib.compress(bytes([salt]) + data, 1)
                salt += 1
            data = deflated[:size]
        with open(path, "wb") as out:
            out.write(data)
    if current:
        current.close()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_tree.py <main.exe> <tree directory>")
    tree = sys.argv[2]
    main_exe, main_size, pool, pool_sizes, pieces, names = describe()
    digest = hashlib.sha256()
    digest.update(open(main_exe, "rb").read())
    for path, size in zip(pool, pool_sizes):
        digest.update(f"{path} {size}\n".encode())
    for name, (offset, taken, size) in zip(names, pieces):
        digest.update(f"{name} {offset} {taken} {size}\n".encode())
    stamp = tree.rstrip("/") + ".stamp"
    wanted = digest.hexdigest()
    if os.path.exists(stamp) and open(stamp).read().strip() == wanted and os.path.isdir(tree):
        print(f"make_tree: {tree} is up to date ({wanted[:16]})", file=sys.stderr)
        return
    all_names = ["Main.exe"] + names
    assert len(all_names) == FILES
    assert len({n.lower() for n in all_names}) == FILES
    assert all(8 <= len(n) <= LONGEST_NAME and n.count("\\") <= 4 and n.isascii() for n in all_names)
    assert main_size + sum(p[2] for p in pieces) == TOTAL_BYTES
    write_tree(tree, main_exe, pool, pool_sizes, pieces, names)
    with open(stamp, "w") as out:
        out.write(wanted + "\n")
    print(f"make_tree: wrote {FILES} files, {TOTAL_BYTES} bytes to {tree} ({wanted[:16]})", file=sys.stderr)


if __name__ == "__main__":
    main()
