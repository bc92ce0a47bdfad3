#!/bin/sh
# Runs a Windows test program under Wine with its output in a file, printed once the program has
# ended. Wine's console host of a program that started and killed other programs can outlive it
# for minutes, holding the output handles it was given, and ctest waits for its output pipe to
# close: the host then holds the file instead.
out=$(mktemp "${TMPDIR:-/tmp}/zepril-test-output.XXXXXX") || exit 1
/usr/lib/wine/wine64 "$@" </dev/null >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit $status
