#!/usr/bin/env bash
# The package command: every kind of bad input is refused with one line and a non-zero status
# before anything is written at the output path, and a good run produces a launcher whose
# version block carries the given settings.
# Environment: ZEPRIL_HOST_BUILD and ZEPRIL_PACKAGE_WORK are passed on to the command;
# ZT_PACKAGE_DIR is the scratch folder (kept at the same place so the launcher build is reused).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package="$root/scripts/package.sh"
scratch=${ZT_PACKAGE_DIR:-$(mktemp -d)}
rm -rf "$scratch/app" "$scratch/cases" "$scratch/out"
mkdir -p "$scratch/app/lib" "$scratch/cases/twins" "$scratch/out"
export ZEPRIL_PACKAGE_WORK=${ZEPRIL_PACKAGE_WORK:-$scratch/work}

# A tiny application: it is only packed, never run.
echo "main program" >"$scratch/app/main.exe"
echo "library" >"$scratch/app/lib/helper.dll"
echo "one" >"$scratch/cases/twins/a.txt"
echo "two" >"$scratch/cases/twins/A.txt"
echo "plain text" >"$scratch/cases/not-an-icon.ico"
printf '\0\0\1\0\1\0\20\20\0\0\1\0\40\0\377\377\0\0\26\0\0\0' >"$scratch/cases/cut-short.ico"

output="$scratch/out/App.exe"
old_launcher="an older good launcher"
passed=0
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=$((failed + 1))
}

# name | what the line must contain | arguments after --output
refusals=(
  "missing app directory|app directory|--app-dir $scratch/nowhere --main main.exe"
  "main executable missing|main executable 'run.exe'|--app-dir $scratch/app --main run.exe"
  "main executable is a directory|main executable 'lib'|--app-dir $scratch/app --main lib"
  "main executable outside|leads outside|--app-dir $scratch/app/lib --main ../main.exe"
  "unknown placeholder|{NOPE}|--app-dir $scratch/app --main main.exe --directory-spec {CACHE_DIR}\\{NOPE}"
  "empty placeholder|{}|--app-dir $scratch/app --main main.exe --directory-spec {CACHE_DIR}\\{}"
  "unclosed placeholder|never closed|--app-dir $scratch/app --main main.exe --directory-spec {CACHE_DIR}\\{VERSION"
  "five version numbers|version block|--app-dir $scratch/app --main main.exe --version-text 1.2.3.4.5"
  "version number too large|65535|--app-dir $scratch/app --main main.exe --version-text 1.65536"
  "version with text|version block|--app-dir $scratch/app --main main.exe --version-text 2.5-beta"
  "icon missing|icon|--app-dir $scratch/app --main main.exe --icon $scratch/cases/none.ico"
  "icon not an icon|not a .ico|--app-dir $scratch/app --main main.exe --icon $scratch/cases/not-an-icon.ico"
  "icon cut short|outside the file|--app-dir $scratch/app --main main.exe --icon $scratch/cases/cut-short.ico"
  "packer: names equal but for case|zepril-pack: |--app-dir $scratch/cases/twins --main a.txt"
  "packer: level out of range|zepril-pack: --level|--app-dir $scratch/app --main main.exe --level 99"
)

for row in "${refusals[@]}"; do
  IFS='|' read -r name expected args <<<"$row"
  printf '%s' "$old_launcher" >"$output"
  # shellcheck disable=SC2086  # the arguments of a row are split at spaces
  bash "$package" --output "$output" $args >"$scratch/stdout" 2>"$scratch/stderr"
  status=$?
  lines=$(wc -l <"$scratch/stderr")
  if [ "$status" = 0 ]; then
    fail "$name: accepted"
  elif [ "$lines" != 1 ]; then
    fail "$name: $lines lines on stderr:"; cat "$scratch/stderr" >&2
  elif ! grep -qF -- "$expected" "$scratch/stderr" || ! grep -qE '^(package|zepril-pack): ' "$scratch/stderr"; then
    fail "$name: line lacks '$expected': $(cat "$scratch/stderr")"
  elif [ "$(cat "$output")" != "$old_launcher" ] || [ "$(ls -A "$scratch/out")" != App.exe ]; then
    fail "$name: the output folder changed: $(ls -A "$scratch/out")"
  else
    passed=$((passed + 1))
  fi
done

# The launcher's version block, as windres reads it back from the image.
version_block() {
  x86_64-w64-mingw32-windres -i "$1" -O rc 2>/dev/null | sed -n '/VERSIONINFO/,/^END/p'
}

printf '%s' "$old_launcher" >"$output"
if ! bash "$package" --app-dir "$scratch/app" --main main.exe --output "$output" \
    --directory-spec '{CACHE_DIR}\Package Test\{VERSION}' --product-name 'Package "Test" App' \
    --version-text 4.3.2 --internal-name PackTest --original-filename PackTest.exe \
    --icon "$root/build/resources/app.ico" 2>"$scratch/stderr"; then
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
    passed=$((passed + 1))
  fi
fi

# A relative directory spec is built all the same, with one warning; the defaults name the
# product after the output, and version numbers with leading zeros stay decimal.
if ! bash "$package" --app-dir "$scratch/app" --main main.exe --output "$output" \
    --directory-spec 'unpacked\{VERSION}' --version-text 1.010.09 2>"$scratch/stderr"; then
  fail "relative spec refused:"; cat "$scratch/stderr" >&2
elif [ "$(grep -c 'warning: .*relative' "$scratch/stderr")" != 1 ]; then
  fail "relative spec without its one warning:"; cat "$scratch/stderr" >&2
elif ! version_block "$output" | grep -qF '"ProductName", "App"'; then
  fail "the default product name is not the output's name"
elif ! version_block "$output" | grep -qF 'FILEVERSION 1, 10, 9, 0'; then
  fail "version 1.010.09 is not 1.10.9.0 in the version block: $(version_block "$output" | grep FILEVERSION)"
else
  passed=$((passed + 1))
fi

echo "package command: $passed passed, $failed failed"
[ "$failed" = 0 ]
