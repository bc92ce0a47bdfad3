#!/bin/sh
# Runs a Windows test program under Wine with its output in a file, printed once the program has
# ended. Wine's console host of a program that started and killed other programs can outlive it
# for minutes, holding the output handles it was given, and ctest waits for its output pipe to
# close: the host then holds the file instead.
# Under parallel load Wine now and then loses a new process in its loader: it ends at once with a
# failure and without a byte of output (a test program always prints first). Such a start, where
# the program never ran, is tried again, up to three times in all.
out=$(mktemp "${TMPDIR:-/tmp}/zepril-test-output.XXXXXX") || exit 1
attempt=1
while :; do
  /usr/lib/wine/wine64 "$@" </dev/null >"$out" 2>&1
  status=$?
  [ "$status" != 0 ] && [ ! -s "$out" ] && [ "$attempt" -lt 3 ] || break
  echo "wine_test_output: the program ended with status $status before it printed anything; started again"
  attempt=$((attempt + 1))
done
cat "$out"
rm -f "$out"
exit $status
