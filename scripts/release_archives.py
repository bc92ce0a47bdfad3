#!/usr/bin/env python3
"""The release archives of a release folder, byte for byte the same on every run: entries sorted,
owner root, one fixed time, modes 755 for programs and 644 for the rest.

  release_archives.py FOLDER OUT_DIR VERSION SECONDS
writes OUT_DIR/zepril-VERSION-linux-x86_64.tar.gz (without zepril-pack.exe),
OUT_DIR/zepril-VERSION-windows-x86_64.zip (without zepril-pack) and OUT_DIR/SHA256SUMS, every
entry below zepril-VERSION/; SECONDS is the entries' time (since 1970; at least 1980 in a zip).
"""
import gzip
import hashlib
import io
import os
import sys
import tarfile
import time
import zipfile

PROGRAMS = {'zepril-pack', 'zepril-pack.exe', 'zepril-launcher-image.exe'}


def entries(folder, left_out):
    """(archive name, path, mode) of every file and folder, sorted by archive name."""
    found = []
    for directory, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, folder).replace(os.sep, '/')
            if relative in left_out:
                continue
            if os.path.isdir(path):
                found.append((relative + '/', path, 0o755))
            else:
                found.append((relative, path, 0o755 if name in PROGRAMS else 0o644))
    return sorted(found)


def write_tar(path, top, items, seconds):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode='w', format=tarfile.PAX_FORMAT) as tar:
        for name, source, mode in [(top + '/', None, 0o755)] + [(top + '/' + n, p, m) for n, p, m in items]:
            info = tarfile.TarInfo(name.rstrip('/'))
            info.mtime, info.mode, info.uid, info.gid, info.uname, info.gname = seconds, mode, 0, 0, 'root', 'root'
            if source is None or name.endswith('/'):
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                contents = open(source, 'rb').read()
                info.size = len(contents)
                tar.addfile(info, io.BytesIO(contents))
    with open(path, 'wb') as out:
        with gzip.GzipFile(filename='', mode='wb', fileobj=out, mtime=seconds, compresslevel=9) as packed:
            packed.write(data.getvalue())


def write_zip(path, top, items, seconds):
    stamp = time.gmtime(max(seconds, 315532800))[:6]  # a zip time starts in 1980
    with zipfile.ZipFile(path, 'w') as archive:
        for name, source, mode in [(top + '/', None, 0o755)] + [(top + '/' + n, p, m) for n, p, m in items]:
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 3  # Unix, so that the modes below are read
            if name.endswith('/'):
                info.external_attr = (0o40000 | mode) << 16 | 0x10
                archive.writestr(info, b'')
            else:
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, open(source, 'rb').read(), compresslevel=9)


def main():
    folder, out_dir, version, seconds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    top = 'zepril-' + version
    archives = [
        ('%s-linux-x86_64.tar.gz' % top, write_tar, {'zepril-pack.exe'}),
        ('%s-windows-x86_64.zip' % top, write_zip, {'zepril-pack'}),
    ]
    sums = []
    for name, write, left_out in archives:
        path = os.path.join(out_dir, name)
        write(path, top, entries(folder, left_out), seconds)
        sums.append('%s  %s\n' % (hashlib.sha256(open(path, 'rb').read()).hexdigest(), name))
    with open(os.path.join(out_dir, 'SHA256SUMS'), 'w') as f:
        f.writelines(sums)


main()
