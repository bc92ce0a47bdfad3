#!/usr/bin/env bash
# The Windows packer under Wine: a tree whose names are Greek, CJK, an emoji (a surrogate pair in
# UTF-16), and combining and precomposed accents is packed, and the Linux and the Windows packer
# write the same attached data for it, single-threaded and with any number of worker threads;
# paths on the command line keep their letters, relative ones too, and paths in the tree may be
# longer than 260 characters; an existing output is replaced; a refusal is one line whose name
# keeps its letters, on a console too. (Whole launchers: tests/release_folder_test.sh.)
# Environment: ZT_LINUX_PACKER, ZT_WINDOWS_PACKER (the two packers), ZT_SCRATCH (scratch folder).
set -uo pipefail
source "$(dirname "$0")/support/script_checks.sh"
scratch=${ZT_SCRATCH:-$(mktemp -d)}
rm -rf "$scratch" && mkdir -p "$scratch"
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
  # longer than Windows' 260 characters without the \\?\ prefix
  "$(printf 'd%.0s' {1..120})/$(printf 'e%.0s' {1..120})/$(printf 'f%.0s' {1..60}).txt"
)
for name in "${names[@]}"; do
  mkdir -p "$app/$(dirname "$name")"
  printf 'contents of %s\n' "$name" >"$app/$name"
done
source "$(dirname "$0")/support/tiny_program.sh"
write_tiny_program "$app/main.exe" "contents of main.exe"
seq 1 900000 >"$app/日本語/numbers.txt"

# Threads: none on both sides, then different numbers of worker threads (zstd's output is the
# same for every count from 1 on, so the default, the number of cores, is portable too).
for pair in "0 0" "1 3"; do
  read -r linux_threads windows_threads <<<"$pair"
  linux_out=$scratch/linux-$linux_threads.bin windows_out=$scratch/windows-$windows_threads-ü.bin
  linux_pack --level 1 --threads "$linux_threads" --quiet "$app" main.exe "$linux_out" 2>"$scratch/stderr" ||
    { fail "Linux packer, $linux_threads threads: $(cat "$scratch/stderr")"; continue; }
  windows_pack --level 1 --threads "$windows_threads" --quiet "$(winpath "$app")" main.exe "$(winpath "$windows_out")" \
    2>"$scratch/stderr" || { fail "Windows packer, $windows_threads threads: $(cat "$scratch/stderr")"; continue; }
  check "threads $pair: the two packers wrote different bytes" cmp -s "$linux_out" "$windows_out"
done

# Every name is stored: it is enough here that the attached data holds each name's UTF-16 form
# (the host tests read the entry records).
entry_stream=$(zstd -dc --no-progress <(tail -c +4 "$scratch/windows-3-ü.bin" | head -c -12) 2>/dev/null |
               od -v -An -tx1 | tr -d ' \n')
missing=()
for name in "${names[@]}"; do
  stored=$(printf '%s' "${name//\//\\}" | iconv -f UTF-8 -t UTF-16LE | od -v -An -tx1 | tr -d ' \n')
  grep -q "$stored" <<<"$entry_stream" || missing+=("$name")
done
check "names not in the attached data: ${missing[*]}" test ${#missing[@]} = 0

# The same attached data however the packer is called; each output exists beforehand and is
# replaced. what | folder to run in | app dir | main executable | output
variants=(
  "absolute paths|/|$(winpath "$app")|main.exe|$(winpath "$scratch/replaced-ü.bin")"
  "relative paths|$scratch|$(basename "$app")|main.exe|relative.bin"
  "app dir with a separator at its end|$scratch|.\\$(basename "$app")\\|main.exe|trailing.bin"
  "main executable in other letter case, stored once|/|$(winpath "$app")|MAIN.EXE|$(winpath "$scratch/case.bin")"
)
for row in "${variants[@]}"; do
  IFS='|' read -r what folder app_arg main output <<<"$row"
  printf 'an older file' >"$scratch/$(basename "${output//\\//}")"
  if ! (cd "$folder" && windows_pack --level 1 --threads 3 --quiet "$app_arg" "$main" "$output") \
      2>"$scratch/stderr"; then
    fail "$what: $(cat "$scratch/stderr")"
  else
    check "$what: output differs" cmp -s "$scratch/linux-1.bin" "$scratch/$(basename "${output//\\//}")"
  fi
done
check "temporary files left: $(ls "$scratch")" bash -c "! ls '$scratch' | grep -q tmp"

# Refusals: one line on standard error, status 1, the name as given, no output.
# main executable | what the line says
refusals=(
  "Ελληνικά/λείπει.exe|zepril-pack: Ελληνικά/λείπει.exe: main executable not found"
  "mai?.exe|zepril-pack: mai?.exe: main executable not found"  # not a wildcard that finds main.exe
)
for row in "${refusals[@]}"; do
  IFS='|' read -r main expected <<<"$row"
  windows_pack --quiet "$(winpath "$app")" "$main" "$(winpath "$scratch/none.bin")" >"$scratch/stdout" \
    2>"$scratch/stderr"
  status=$?
  if [ "$status" != 1 ] || [ "$(wc -l <"$scratch/stderr")" != 1 ] || ! grep -qF "$expected" "$scratch/stderr"; then
    fail "refusal of $main: status $status, stderr: $(cat "$scratch/stderr")"
  else
    check "refusal of $main: output written" test ! -e "$scratch/none.bin"
  fi
done

# On a console (Wine's, on a pseudo-terminal) the same line shows the name as it is: the console
# is written UTF-16; the UTF-8 bytes as they are would show in the console's code page.
# Relative paths keep the line within the terminal's width.
export WINE_LOADER ZT_WINDOWS_PACKER
(cd "$scratch" && script -qc '"$WINE_LOADER" "$ZT_WINDOWS_PACKER" --quiet "app Ωμέγα" Ελληνικά/λείπει.exe none.bin' \
  /dev/null >"$scratch/console" 2>&1 </dev/null)
check "refusal on a console: $(cat -v "$scratch/console")" \
  grep -qF "Ελληνικά/λείπει.exe: main executable not found in app Ωμέγα" "$scratch/console"

finish "windows packer"
