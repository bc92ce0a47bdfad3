#!/usr/bin/env bash
# zepril-pack writing finished launchers: every kind of bad input is refused with one line and a
# non-zero status before anything is written at the output path; a good run produces a launcher
# whose version block carries the given settings; two runs give the same bytes; --list reads
# back what a launcher carries; --help and --version.
# Environment: ZEPRIL_PACK (the program, default out/host/build/packer/zepril-pack; it finds the
# launcher image by its default); ZT_PACKAGE_DIR is the scratch folder.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packer=${ZEPRIL_PACK:-$root/out/host/build/packer/zepril-pack}
scratch=${ZT_PACKAGE_DIR:-$(mktemp -d)}
rm -rf "$scratch/app" "$scratch/cases" "$scratch/out" "$scratch/again"
mkdir -p "$scratch/app/lib" "$scratch/cases/twins" "$scratch/cases/dir.exe" "$scratch/out" "$scratch/again"

# A tiny application: it is only packed, never run.
source "$root/tests/support/tiny_program.sh"
write_tiny_program "$scratch/app/main.exe" "main program" gui  # a GUI program, as the launchers here
echo "library" >"$scratch/app/lib/helper.dll"
echo "one" >"$scratch/cases/twins/a.txt"
echo "two" >"$scratch/cases/twins/A.txt"
echo "plain text" >"$scratch/cases/not-an-icon.ico"
printf '\0\0\1\0\1\0\20\20\0\0\1\0\40\0\377\377\0\0\26\0\0\0' >"$scratch/cases/cut-short.ico"
truncate -s 3G "$scratch/cases/huge.bin"  # sparse: refused by its size, never read

output="$scratch/out/App.exe"
app="--app-dir $scratch/app --main main.exe --output $output"
old_launcher="an older good launcher"
source "$root/tests/support/script_checks.sh"

# name | what the line must contain | arguments | environment (NAME=value) for the run
refusals=(
  "missing app directory|app directory|--app-dir $scratch/nowhere --main main.exe --output $output"
  "main executable missing|run.exe: main executable|--app-dir $scratch/app --main run.exe --output $output"
  "main executable is a directory|lib: main executable|--app-dir $scratch/app --main lib --output $output"
  "main executable outside|leads outside|--app-dir $scratch/app/lib --main ../main.exe --output $output"
  "no app directory|--app-dir|--main main.exe --output $output"
  "no main executable|--main|--app-dir $scratch/app --output $output"
  "no output|--output|--app-dir $scratch/app --main main.exe"
  "output without .exe|ending in .exe|--app-dir $scratch/app --main main.exe --output $scratch/out/App.com"
  "output in a missing folder|does not exist|--app-dir $scratch/app --main main.exe --output $scratch/none/App.exe"
  "output is a directory|is a directory|--app-dir $scratch/app --main main.exe --output $scratch/cases/dir.exe"
  "output inside the app directory|inside the app directory|--app-dir $scratch/app --main main.exe --output $scratch/app/lib/App.exe"
  "unknown placeholder|{NOPE}|$app --directory-spec {CACHE_DIR}\\{NOPE}"
  "empty placeholder|{}|$app --directory-spec {CACHE_DIR}\\{}"
  "unclosed placeholder|never closed|$app --directory-spec {CACHE_DIR}\\{VERSION"
  "empty directory spec|must not be empty|$app --directory-spec="
  "device name in the directory spec|'aux', a reserved device name|$app --directory-spec {CACHE_DIR}\\aux\\{VERSION}"
  "device name with an extension in the directory spec|'CON.txt', a reserved|$app --directory-spec {CACHE_DIR}\\CON.txt"
  "device name last in the directory spec|'lpt1', a reserved|$app --directory-spec {CACHE_DIR}\\Zepril\\lpt1"
  "checked and unchecked spec|cannot be given with|$app --directory-spec {TEMP} --unchecked-directory-spec {TEMP}"
  "five version numbers|version block|$app --version-text 1.2.3.4.5"
  "version number too large|65535|$app --version-text 1.65536"
  "version with text|version block|$app --version-text 2.5-beta"
  "empty version|version block|$app --version-text="
  "empty product name|must not be empty|$app --product-name="
  "product name no folder can have|cannot name a folder|$app --product-name a/b"
  "control character in a setting|control characters|$app --copyright (c)$(printf '\001')"
  "unknown execution level|--execution-level|$app --execution-level highestAvailable"
  "icon missing|icon|$app --icon $scratch/cases/none.ico"
  "icon not an icon|not a .ico|$app --icon $scratch/cases/not-an-icon.ico"
  "icon cut short|outside the file|$app --icon $scratch/cases/cut-short.ico"
  "image missing|launcher image|$app --image $scratch/cases/none.exe"
  "not an image|zepril-pack: |$app --image $scratch/cases/not-an-icon.ico"
  "attached data and an app directory|--attached|$app --attached $scratch/cases/not-an-icon.ico"
  "attached data missing|attached data|--attached $scratch/cases/none.bin --output $output"
  "attached data too large|more than the largest|--attached $scratch/cases/huge.bin --output $output"
  "index without packing|--indexed-warm-start|--attached $scratch/cases/not-an-icon.ico --indexed-warm-start --output $output"
  "time stamp not a number|SOURCE_DATE_EPOCH|$app|SOURCE_DATE_EPOCH=yesterday"
  "time stamp beyond 32 bits|SOURCE_DATE_EPOCH|$app|SOURCE_DATE_EPOCH=4294967296"
  "stray argument|unexpected argument 'extra'|$app extra"
  "unknown option|--bogus|$app --bogus"
  "list with other options|--list|$app --list $output"
  "list of no launcher|launcher|--list $scratch/cases/none.exe"
  "packer: names equal but for case|zepril-pack: |--app-dir $scratch/cases/twins --main a.txt --output $output"
  "packer: level out of range|zepril-pack: --level|$app --level 99"
)

for row in "${refusals[@]}"; do
  IFS='|' read -r name expected args environment <<<"$row"
  printf '%s' "$old_launcher" >"$output"
  # shellcheck disable=SC2086  # the arguments of a row are split at spaces
  env $environment "$packer" $args >"$scratch/stdout" 2>"$scratch/stderr"
  status=$?
  lines=$(wc -l <"$scratch/stderr")
  if [ "$status" = 0 ]; then
    fail "$name: accepted"
  elif [ "$lines" != 1 ] || [ -s "$scratch/stdout" ]; then
    fail "$name: $lines lines on stderr, $(wc -c <"$scratch/stdout") bytes on stdout:"; cat "$scratch/stderr" >&2
  elif ! grep -qF -- "$expected" "$scratch/stderr" || ! grep -qE '^zepril-pack: ' "$scratch/stderr"; then
    fail "$name: line lacks '$expected': $(cat "$scratch/stderr")"
  elif [ "$(cat "$output")" != "$old_launcher" ] || [ "$(ls -A "$scratch/out")" != App.exe ]; then
    fail "$name: the output folder changed: $(ls -A "$scratch/out")"
  else
    pass
  fi
done

# The launcher's version block, as windres reads it back from the image.
version_block() {
  x86_64-w64-mingw32-windres -i "$1" -O rc 2>/dev/null | sed -n '/VERSIONINFO/,/^END/p'
}

printf '%s' "$old_launcher" >"$output"
good=(--app-dir "$scratch/app" --main main.exe --directory-spec '{CACHE_DIR}\Package Test\{VERSION}'
      --product-name 'Package "Test" App' --version-text 4.3.2 --internal-name PackTest
      --original-filename PackTest.exe --icon "$root/build/resources/app.ico")
if ! "$packer" "${good[@]}" --output "$output" 2>"$scratch/stderr"; then
  fail "good input refused:"; cat "$scratch/stderr" >&2
elif grep -q warning "$scratch/stderr"; then
  fail "good input warned: $(grep warning "$scratch/stderr")"
elif [ "$(head -c 2 "$output")" != MZ ] || ! x86_64-w64-mingw32-objdump -f "$output" | grep -q 'pei-x86-64'; then
  fail "output is not a 64-bit PE file"
else
  block=$(version_block "$output")
  missing=""
  for want in 'FILEVERSION 4, 3, 2, 0' '"ProductName", "Package ""Test"" App"' '"FileDescription", "Package ""Test"" App"' \
              '"ProductVersion", "4.3.2.0"' '"InternalName", "PackTest"' '"OriginalFilename", "PackTest.exe"'; do
    grep -qF -- "$want" <<<"$block" || missing+=" [$want]"
  done
  if [ -n "$missing" ]; then
    fail "version block lacks$missing:"; echo "$block" >&2
  elif [ "$(ls -A "$scratch/out")" != App.exe ]; then
    fail "temporary files left beside the output: $(ls -A "$scratch/out")"
  else
    pass
  fi
fi

# The same inputs give the same bytes, whatever the number of compression threads.
if ! "$packer" "${good[@]}" --quiet --threads 1 --output "$scratch/again/App.exe" 2>"$scratch/stderr"; then
  fail "second run refused:"; cat "$scratch/stderr" >&2
elif ! cmp -s "$output" "$scratch/again/App.exe"; then
  fail "two runs differ: $(cmp "$output" "$scratch/again/App.exe")"
else
  pass
fi

# The headers' time stamp: 0, or SOURCE_DATE_EPOCH.
time_stamp() { TZ=UTC x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Time\/Date[[:space:]]*//p'; }
if ! SOURCE_DATE_EPOCH=1700000000 "$packer" "${good[@]}" --quiet --output "$scratch/again/App.exe" 2>"$scratch/stderr"; then
  fail "run with SOURCE_DATE_EPOCH refused:"; cat "$scratch/stderr" >&2
elif [ "$(time_stamp "$output")" != "Thu Jan  1 00:00:00 1970" ] ||
     [ "$(time_stamp "$scratch/again/App.exe")" != "Tue Nov 14 22:13:20 2023" ]; then
  fail "time stamps: $(time_stamp "$output") without SOURCE_DATE_EPOCH, $(time_stamp "$scratch/again/App.exe") with 1700000000"
else
  pass
fi

# --list: the build constants, then every entry with its size and CRC-32, main executable first.
crc32() { gzip -c <"$1" | tail -c 8 | od -An -tx4 -N4 | tr -d ' '; }
expected_list="directory spec:    {CACHE_DIR}\\Package Test\\{VERSION}
product name:      Package \"Test\" App
version text:      4.3.2
$(printf '%14d  %s  %s' "$(stat -c %s "$scratch/app/main.exe")" "$(crc32 "$scratch/app/main.exe")" main.exe)
$(printf '%14d  %s  %s' 8 "$(crc32 "$scratch/app/lib/helper.dll")" 'lib\helper.dll')"
if ! "$packer" --list "$output" >"$scratch/stdout" 2>"$scratch/stderr"; then
  fail "--list refused a written launcher:"; cat "$scratch/stderr" >&2
elif [ "$(grep -E '^(directory spec|product name|version text):|^ +[0-9]+  ' "$scratch/stdout")" != "$expected_list" ] ||
     ! grep -qE '^index: +none' "$scratch/stdout" ||
     ! grep -qE "^entries: +2 files, $(($(stat -c %s "$scratch/app/main.exe") + 8)) bytes\$" "$scratch/stdout"; then
  fail "--list output:"; cat "$scratch/stdout" >&2; echo "expected lines:"; echo "$expected_list" >&2
else
  pass
fi

# A relative directory spec is built all the same, with one warning; the defaults name the
# product after the output, and version numbers with leading zeros stay decimal. With the
# indexed warm start the launcher also carries the index.
if ! "$packer" --app-dir "$scratch/app" --main main.exe --output "$output" --indexed-warm-start \
    --directory-spec 'unpacked\{VERSION}' --version-text 1.010.09 2>"$scratch/stderr"; then
  fail "relative spec refused:"; cat "$scratch/stderr" >&2
elif [ "$(grep -c 'warning: .*relative' "$scratch/stderr")" != 1 ]; then
  fail "relative spec without its one warning:"; cat "$scratch/stderr" >&2
elif ! version_block "$output" | grep -qF '"ProductName", "App"'; then
  fail "the default product name is not the output's name"
elif ! version_block "$output" | grep -qF 'FILEVERSION 1, 10, 9, 0'; then
  fail "version 1.010.09 is not 1.10.9.0 in the version block: $(version_block "$output" | grep FILEVERSION)"
elif ! "$packer" --list "$output" | grep -qE '^index: +[0-9]+ bytes'; then
  fail "--indexed-warm-start wrote no index: $("$packer" --list "$output" 2>&1)"
else
  pass
fi

# The raw mode for tests: a directory spec taken without the placeholder check.
if ! "$packer" --app-dir "$scratch/app" --main main.exe --output "$output" --quiet \
    --unchecked-directory-spec '{CACHE_DIR}\{NOPE}' 2>"$scratch/stderr"; then
  fail "unchecked spec refused:"; cat "$scratch/stderr" >&2
elif ! "$packer" --list "$output" | grep -qxF 'directory spec:    {CACHE_DIR}\{NOPE}'; then
  fail "unchecked spec not carried: $("$packer" --list "$output" 2>&1)"
else
  pass
fi

# --help and --version on standard output alone.
release=$(sed -n 's/^set(ZEPRIL_RELEASE_VERSION "\(.*\)")$/\1/p' "$root/build/release_version.cmake")
if [ "$("$packer" --version 2>&1)" != "zepril-pack $release" ]; then
  fail "--version: $("$packer" --version 2>&1)"
elif ! "$packer" --help 2>"$scratch/stderr" | head -n 1 | grep -q '^usage: zepril-pack --app-dir' || [ -s "$scratch/stderr" ]; then
  fail "--help: $("$packer" --help 2>&1 | head -n 1)"
else
  pass
fi

finish "package command"
