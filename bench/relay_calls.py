#!/usr/bin/env python3
"""Reduces a WINEDEBUG=+pid,+relay trace of one launcher run to the Windows calls the launcher
itself makes (the first process, return address inside its image), normalised so that two
builds of the same code compare equal: thread ids, handles, stack and image addresses masked.

  relay_calls.py TRACE OUT_DIR   writes OUT_DIR/counts (calls by name, all threads),
                                 OUT_DIR/files (the file calls with their arguments, a sorted
                                 multiset per name; a handle shows as the path it was opened
                                 with, and the writes as bytes written per file, since how the
                                 contents are cut into pieces depends on timing) and
                                 OUT_DIR/main (the main thread's system calls in order: no C
                                 runtime calls, no lock and condition-variable calls).
"""
import collections
import os
import re
import sys

IMAGE_LOW, IMAGE_HIGH = 0x140000000, 0x141000000
CALL = re.compile(r'^([0-9a-f]+):([0-9a-f]+):Call ([\w.]+)\((.*)\) ret=([0-9a-f]+)$')
RET = re.compile(r'^([0-9a-f]+):([0-9a-f]+):Ret  KERNEL32\.CreateFileW\(\) retval=([0-9a-f]+) ret=([0-9a-f]+)$')
FILE_CALL = re.compile(r'File|Directory|CloseHandle|FullPathName|^Lock')
HANDLE_FIRST = {'ReadFile', 'WriteFile', 'CloseHandle', 'GetFileSizeEx', 'SetFilePointerEx', 'LockFileEx',
                'UnlockFileEx', 'FlushFileBuffers', 'GetFileType', 'SetEndOfFile', 'GetFileInformationByHandle'}
TIMING = {'RtlAcquireSRWLockExclusive', 'RtlReleaseSRWLockExclusive', 'RtlWakeAllConditionVariable',
          'SleepConditionVariableSRW', 'RtlWakeConditionVariable'}


def split_args(text):
    args, depth, quoted, start, i = [], 0, False, 0, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == '\\':
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c == ',' and depth == 0:
            args.append(text[start:i])
            start = i + 1
        i += 1
    if text:
        args.append(text[start:])
    return args


def mask(arg):
    arg = arg.strip()
    string = arg.find(' L"')
    if string < 0:
        string = arg.find(' "')
    if string >= 0:
        return 'PTR' + arg[string:]  # a pointer to a string: the string stands
    if not re.fullmatch(r'[0-9a-f]+', arg):
        return arg
    value = int(arg, 16)
    if value >= 1 << 32:
        low = value & 0xffffffff
        return 'PTR' if low >= 0x10000 else '%08x' % low  # a pointer, or a DWORD above junk bits
    if 0x100000 <= value < 0x40000000:
        return 'PTR'  # a stack or heap address (flags above it stand)
    return arg


def main():
    trace, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    pid = main_thread = None
    counts = collections.Counter()
    files = collections.defaultdict(list)
    written = collections.Counter()
    sequence = []
    opening = {}  # thread -> path of its CreateFileW call
    handles = {}  # handle -> path
    with open(trace, errors='replace') as lines:
        for line in lines:
            line = line.rstrip('\n')
            r = RET.match(line)
            if r and r.group(1) == pid and r.group(2) in opening:
                handles[r.group(3)] = opening.pop(r.group(2))
                continue
            m = CALL.match(line)
            if not m:
                continue
            line_pid, tid, name, args, ret = m.groups()
            if pid is None:
                pid = line_pid
                decimal = str(int(pid, 16))
            if line_pid != pid or not IMAGE_LOW <= int(ret, 16) < IMAGE_HIGH:
                continue
            if main_thread is None:
                main_thread = tid
            short = name.split('.', 1)[1]
            counts[name] += 1
            raw = split_args(args)
            parts = [mask(a).replace('"%s"' % decimal, '"<pid>"') for a in raw]
            if short == 'CreateFileW':
                opening[tid] = parts[0]
            if short in HANDLE_FIRST and parts:
                parts[0] = handles.get(raw[0].strip(), 'HANDLE')
            if short == 'WriteFile':
                written[parts[0]] += int(raw[2], 16) & 0xffffffff
                continue
            call = '%s(%s)' % (name, ','.join(parts))
            if FILE_CALL.search(short):
                files[name].append(call)
            # The checks of entries that the main thread shares with the workers (the indexed
            # warm start) show in the files only: who takes which entry depends on timing.
            checking = short in HANDLE_FIRST or (short == 'CreateFileW' and ',80000000,' in call)
            if (tid == main_thread and short not in TIMING and not name.startswith('msvcrt.') and
                    not (checking and '\\\\ztrace\\\\' in parts[0])):
                sequence.append(call)
    with open(os.path.join(out, 'counts'), 'w') as f:
        for name in sorted(counts):
            f.write('%7d %s\n' % (counts[name], name))
    with open(os.path.join(out, 'files'), 'w') as f:
        for name in sorted(files):
            for call in sorted(files[name]):
                f.write(call + '\n')
        for path in sorted(written):
            f.write('bytes written to %s: %d\n' % (path, written[path]))
    with open(os.path.join(out, 'main'), 'w') as f:
        f.write('\n'.join(sequence) + '\n')


main()
