#!/usr/bin/env bash
# The Windows packer under Wine: a tree whose names are Greek, CJK, an emoji (a surrogate pair in
# UTF-16), and combining and precomposed accents is packed, and the Linux and the Windows packer
# write the same attached data for it, single-threaded and with any number of worker threads;
# paths on the command line keep their letters, relative ones too, and paths in the tree may be
# longer than 260 characters; an existing output is replaced; a refusal is one line whose name
# keeps its letters. (Whole launchers: tests/release_folder_test.sh.)
# Environment: ZT_LINUX_PACKER, ZT_WINDOWS_PACKER (the two packers), ZT_SCRATCH (scratch folder).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zepril_root=$root
source "$root/scripts/wine-session.sh"  # WINEPREFIX and the loader; the run starts the server
scratch=${ZT_SCRATCH:-$(mktemp -d)}
rm -rf "$scratch" && mkdir -p "$scratch"
passed=0
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=$((failed + 1))
}
# A path as Wine's Windows programs see it: drive Z: is the Unix root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
linux_pack() { "$ZT_LINUX_PACKER" "$@"; }
windows_pack() { "$WINE_LOADER" "$ZT_WINDOWS_PACKER" "$@"; }

# The fixture. Several MB of text, so that --level 1 with threads gives zstd several jobs.
app="$scratch/app Ωμέγα"  # the folder's own name, and the outputs' below, are outside ASCII too
acute=$'\xcc\x81'  # U+0301 COMBINING ACUTE ACCENT
names=(
  "main.exe"
  "Ελληνικά/Αρχείο κειμένου.txt"
  "日本語/中文/文件.dat"
  "😀 emoji 🎉.bin"
  "Cafe${acute}.txt"
  "Café.txt"
  "한국어/ファイル ① ÿ.ini"
)
for name in "${names[@]}"; do
  mkdir -p "$app/$(dirname "$name")"
  printf 'contents of %s\n' "$name" >"$app/$name"
done
seq 1 900000 >"$app/日本語/numbers.txt"
# A file whose path is longer than Windows' 260 characters without the \\?\ prefix.
deep="$app/$(printf 'd%.0s' {1..120})/$(printf 'e%.0s' {1..120})"
mkdir -p "$deep" && printf 'deep\n' >"$deep/$(printf 'f%.0s' {1..60}).txt"

# Threads: none on both sides, then different numbers of worker threads (zstd's output is the
# same for every count from 1 on, so the default, the number of cores, is portable too).
for pair in "0 0" "1 3"; do
  read -r linux_threads windows_threads <<<"$pair"
  linux_out=$scratch/linux-$linux_threads.bin windows_out=$scratch/windows-$windows_threads-ü.bin
  linux_pack --level 1 --threads "$linux_threads" --quiet "$app" main.exe "$linux_out" 2>"$scratch/stderr" ||
    { fail "Linux packer, $linux_threads threads: $(cat "$scratch/stderr")"; continue; }
  windows_pack --level 1 --threads "$windows_threads" --quiet "$(winpath "$app")" main.exe "$(winpath "$windows_out")" \
    2>"$scratch/stderr" || { fail "Windows packer, $windows_threads threads: $(cat "$scratch/stderr")"; continue; }
  if cmp -s "$linux_out" "$windows_out"; then
    passed=$((passed + 1))
  else
    fail "threads $pair: the two packers wrote different bytes"
  fi
done

# Every name is stored: the Linux packer's output lists them in its entry records; here it is
# enough that the attached data holds each name's UTF-16 form.
for name in "${names[@]}"; do
  stored=$(printf '%s' "${name//\//\\}" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n')
  if ! zstd -dc --no-progress <(tail -c +4 "$scratch/windows-3-ü.bin" | head -c -12) 2>/dev/null | od -An -tx1 |
      tr -d ' \n' | grep -q "$stored"; then
    fail "name '$name' is not in the attached data"
  fi
done
passed=$((passed + 1))

# Packing onto an existing output replaces it, and leaves no temporary file behind.
printf 'an older file' >"$scratch/windows-3-ü.bin"
if ! windows_pack --level 1 --threads 3 --quiet "$(winpath "$app")" main.exe "$(winpath "$scratch/windows-3-ü.bin")" \
    2>"$scratch/stderr"; then
  fail "replacing an existing output: $(cat "$scratch/stderr")"
elif ! cmp -s "$scratch/linux-1.bin" "$scratch/windows-3-ü.bin"; then
  fail "the replaced output differs from the Linux packer's"
elif ls "$scratch" | grep -q tmp; then
  fail "temporary files left: $(ls "$scratch")"
else
  passed=$((passed + 1))
fi

# Paths relative to the current directory.
if ! (cd "$scratch" && windows_pack --level 1 --threads 3 --quiet "$(basename "$app")" main.exe relative.bin) \
    2>"$scratch/stderr"; then
  fail "relative paths: $(cat "$scratch/stderr")"
elif ! cmp -s "$scratch/linux-1.bin" "$scratch/relative.bin"; then
  fail "relative paths: output differs"
else
  passed=$((passed + 1))
fi

# A main executable given in other letter case is the file on disk, stored once.
if ! windows_pack --level 1 --threads 3 --quiet "$(winpath "$app")" MAIN.EXE "$(winpath "$scratch/case.bin")" \
    2>"$scratch/stderr"; then
  fail "main executable in other letter case: $(cat "$scratch/stderr")"
elif ! cmp -s "$scratch/linux-1.bin" "$scratch/case.bin"; then
  fail "main executable in other letter case: output differs"
else
  passed=$((passed + 1))
fi

# Refusals: one line on standard error, status 1, the name as given, no output.
# main executable | what the line says
refusals=(
  "Ελληνικά/λείπει.exe|zepril-pack: Ελληνικά/λείπει.exe: main executable not found"
  "mai?.exe|zepril-pack: mai?.exe: main executable not found"  # not a wildcard that finds main.exe
)
for row in "${refusals[@]}"; do
  IFS='|' read -r main expected <<<"$row"
  windows_pack --quiet "$(winpath "$app")" "$main" "$(winpath "$scratch/none.bin")" >"$scratch/stdout" 2>"$scratch/stderr"
  status=$?
  if [ "$status" != 1 ] || [ "$(wc -l <"$scratch/stderr")" != 1 ] || ! grep -qF "$expected" "$scratch/stderr"; then
    fail "refusal of $main: status $status, stderr: $(cat "$scratch/stderr")"
  elif [ -e "$scratch/none.bin" ]; then
    fail "refusal of $main: output written"
  else
    passed=$((passed + 1))
  fi
done

echo "windows packer: $passed passed, $failed failed"
[ "$failed" = 0 ]
