#!/usr/bin/env bash
# Packages an application directory into one finished launcher executable:
#   scripts/package.sh --app-dir DIR --main RELATIVE_EXE --output OUT.exe [options]
# It checks the input first, then runs the set-up, builds the host packer, packs the tree
# (with the packer's progress display), builds the launcher around that payload in a work
# directory of its own under out/package/ and moves the result into place in one step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'USAGE'
usage: scripts/package.sh --app-dir DIR --main RELATIVE_EXE --output OUT.exe [options]
  --app-dir DIR              the application's directory; every file in it is packed
  --main RELATIVE_EXE        its main executable, relative to DIR ('/' or '\' separated)
  --output OUT.exe           the launcher to write (replaced only when the build succeeds)
  --directory-spec SPEC      where the launcher unpacks (default "{CACHE_DIR}\{PRODUCT}\{VERSION}");
                             placeholders: TEMP PROGRAM PROGRAM_BASE PROGRAM_DIR PID HOME CACHE_DIR
                             PRODUCT VERSION FILE_VERSION PRODUCT_VERSION RANDOM TIME_US TIME
  --product-name NAME        ProductName and FileDescription, {PRODUCT} (default: OUT's name without .exe)
  --version-text TEXT        {VERSION}; also the file and product version, one to four numbers
                             up to 65535 separated by dots (default 1.0)
  --internal-name NAME       InternalName of the version block (default: OUT's name without .exe)
  --original-filename NAME   OriginalFilename of the version block (default: OUT's file name)
  --icon FILE.ico            application icon (default: build/resources/app.ico)
  --level N                  zstd compression level of the packer (default 19)
Environment: ZEPRIL_HOST_BUILD (host build, default out/host), ZEPRIL_PACKAGE_WORK (root of the
work directories, default out/package).
USAGE
}

refuse() {
  echo "package: $*" >&2
  exit 2
}

# -- arguments ---------------------------------------------------------------------------------
app_dir= main= output= spec= product= version= internal= original= icon= level=
have_spec=0 have_product=0 have_version=0 have_internal=0 have_original=0 have_icon=0
while [ $# -gt 0 ]; do
  arg=$1
  shift
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    --*=*) name=${arg%%=*}; value=${arg#*=} ;;
    --*)
      name=$arg
      [ $# -gt 0 ] || refuse "option $name expects a value (see --help)"
      value=$1
      shift ;;
    *) refuse "unexpected argument '$arg' (see --help)" ;;
  esac
  case "$name" in
    --app-dir) app_dir=$value ;;
    --main) main=$value ;;
    --output) output=$value ;;
    --directory-spec) spec=$value; have_spec=1 ;;
    --product-name) product=$value; have_product=1 ;;
    --version-text) version=$value; have_version=1 ;;
    --internal-name) internal=$value; have_internal=1 ;;
    --original-filename) original=$value; have_original=1 ;;
    --icon) icon=$value; have_icon=1 ;;
    --level) level=$value ;;
    *) refuse "unknown option '$name' (see --help)" ;;
  esac
done
[ -n "$app_dir" ] || refuse "--app-dir is missing (see --help)"
[ -n "$main" ] || refuse "--main is missing (see --help)"
[ -n "$output" ] || refuse "--output is missing (see --help)"

# -- the application ----------------------------------------------------------------------------
[ -e "$app_dir" ] || refuse "app directory '$app_dir' does not exist"
[ -d "$app_dir" ] || refuse "app directory '$app_dir' is not a directory"
app_dir=$(cd "$app_dir" && pwd -P)
case "$main" in
  /*|\\*|[A-Za-z]:*) refuse "main executable '$main' must be relative to the app directory" ;;
esac
main_path=${main//\\//}
case "/$main_path/" in
  */../*) refuse "main executable '$main' leads outside the app directory" ;;
esac
[ -f "$app_dir/$main_path" ] || refuse "main executable '$main' is not a file in '$app_dir'"

# -- the output ---------------------------------------------------------------------------------
out_name=$(basename -- "$output")
case "${out_name,,}" in
  ?*.exe) ;;
  *) refuse "output '$output' must be a file name ending in .exe" ;;
esac
out_parent=$(dirname -- "$output")
[ -d "$out_parent" ] || refuse "folder of the output '$output' does not exist"
out_parent=$(cd "$out_parent" && pwd -P)
output="$out_parent/$out_name"
[ ! -d "$output" ] || refuse "output '$output' is a directory"
case "$output/" in
  "$app_dir"/*) refuse "output '$output' lies inside the app directory and would be packed into the next launcher" ;;
esac
out_stem=${out_name%.*}

# -- build settings -----------------------------------------------------------------------------
[ "$have_product" = 1 ] || product=$out_stem
[ "$have_internal" = 1 ] || internal=$out_stem
[ "$have_original" = 1 ] || original=$out_name
[ "$have_version" = 1 ] || version=1.0
for setting in "product name:$product" "internal name:$internal" "original filename:$original" \
               "version text:$version" "directory spec:$spec"; do
  value=${setting#*:}
  [[ "$value" != *[[:cntrl:]]* ]] || refuse "${setting%%:*} must not contain control characters"
done
[ -n "$product" ] || refuse "product name must not be empty"

# The version block holds one to four numbers of 16 bits.
[[ "$version" =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] ||
  refuse "version text '$version' does not fit a version block (one to four numbers separated by dots)"
IFS=. read -r -a numbers <<<"$version"
for number in "${numbers[@]}"; do
  digits=$(sed 's/^0*//' <<<"$number")
  if [ ${#digits} -gt 5 ] || [ "${digits:-0}" -gt 65535 ]; then
    refuse "version text '$version' does not fit a version block (numbers up to 65535)"
  fi
done

# The directory spec: every placeholder must be one the launcher knows, written so that it
# means what it says (braces closed, none nested, no stray closing brace).
if [ "$have_spec" = 0 ]; then
  spec='{CACHE_DIR}\{PRODUCT}\{VERSION}'
  [[ "$product" != *[\<\>:\"/\\\|\?\*]* && "$product" != *[.\ ] ]] ||
    refuse "product name '$product' cannot name a folder in the default directory spec; give --directory-spec"
fi
[ -n "$spec" ] || refuse "directory spec must not be empty"
known=" TEMP PROGRAM PROGRAM_BASE PROGRAM_DIR PID HOME CACHE_DIR PRODUCT VERSION FILE_VERSION PRODUCT_VERSION RANDOM TIME_US TIME "
rest=$spec
while [ -n "$rest" ]; do
  case "$rest" in
    \}*) refuse "directory spec '$spec' has a '}' that closes no placeholder" ;;
    \{*)
      rest=${rest#\{}
      [[ "$rest" == *\}* ]] || refuse "directory spec '$spec' has a '{' that is never closed"
      placeholder=${rest%%\}*}
      rest=${rest#*\}}
      [[ "$placeholder" != *\{* ]] || refuse "directory spec '$spec' has a '{' inside a placeholder"
      [[ "$known" == *" ${placeholder^^} "* && -n "$placeholder" ]] ||
        refuse "directory spec '$spec' has an unknown placeholder '{$placeholder}' (known: ${known# })"
      ;;
    *) rest=${rest:1} ;;
  esac
done
spec_start=${spec^^}
case "$spec_start" in
  "{CACHE_DIR}"*|"{HOME}"*|"{TEMP}"*|"{PROGRAM_DIR}"*|"{PROGRAM_BASE}"*|"{PROGRAM}"*|[A-Z]:\\*|\\\\*) ;;
  *) echo "package: warning: directory spec '$spec' is relative: the launcher would unpack into whatever its current directory is" >&2 ;;
esac

# An icon file: ICONDIR (reserved 0, type 1, count > 0) and entries that lie inside the file.
if [ "$have_icon" = 0 ]; then
  icon="$root/build/resources/app.ico"
fi
[ -f "$icon" ] && [ -r "$icon" ] || refuse "icon '$icon' is not a readable file"
icon_bad="icon '$icon' is not a .ico file"
icon_size=$(stat -c %s -- "$icon")
[ "$icon_size" -ge 22 ] || refuse "$icon_bad"
read -r reserved type count < <(od -An -v -tu2 -N6 -- "$icon")
[ "$reserved" = 0 ] && [ "$type" = 1 ] && [ "$count" -gt 0 ] || refuse "$icon_bad"
[ "$icon_size" -ge $((6 + 16 * count)) ] || refuse "$icon_bad"
for ((i = 0; i < count; i++)); do
  read -r bytes offset < <(od -An -v -tu4 -j $((6 + 16 * i + 8)) -N8 -- "$icon")
  [ "$bytes" -gt 0 ] && [ $((offset + bytes)) -le "$icon_size" ] && [ "$offset" -ge $((6 + 16 * count)) ] ||
    refuse "$icon_bad (image $((i + 1)) lies outside the file)"
done
icon=$(cd "$(dirname -- "$icon")" && pwd -P)/$(basename -- "$icon")

if [ -n "$level" ]; then
  [[ "$level" =~ ^-?[0-9]+$ ]] || refuse "--level expects a whole number, got '$level'"
fi

# -- work directory, one per output path --------------------------------------------------------
work_root=${ZEPRIL_PACKAGE_WORK:-$root/out/package}
key=$(printf '%s' "$output" | sha1sum | cut -c1-12)
safe_stem=$(printf '%s' "$out_stem" | tr -c 'A-Za-z0-9._-' '_')
work="$work_root/$safe_stem-$key"
mkdir -p "$work"
exec 9>"$work/lock"
if ! flock -n 9; then
  echo "package: waiting for another packaging of '$output'" >&2
  flock 9
fi
log="$work/build.log"
: >"$log"

# Runs a build step with its output in the log; on failure shows the log's end.
build_step() {
  local what=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 25 "$log" >&2
    echo "package: $what failed (whole log: $log)" >&2
    exit 1
  fi
}

# -- set-up and the host packer -----------------------------------------------------------------
# Its closing "ready" line is left out, so that a refusal further on stays one line.
{ bash "$root/scripts/setup.sh" 2>&1 1>&3 | sed -u '/^setup: ready$/d' >&2; } 3>&1
host=${ZEPRIL_HOST_BUILD:-$root/out/host}
if [ ! -f "$host/build.ninja" ]; then
  build_step "configuring the host tools" cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
build_step "building the packer" cmake --build "$host" --target zepril-pack
packer="$host/build/packer/zepril-pack"

payload="$work/attached.bin"
pack_options=()
[ -z "$level" ] || pack_options+=(--level "$level")
# The packer's own refusal is its one line on stderr; nothing is added to it.
"$packer" "${pack_options[@]}" -- "$app_dir" "$main" "$payload" || exit $?

# -- the launcher -------------------------------------------------------------------------------
echo "package: building the launcher" >&2
build="$work/build"
build_step "configuring the launcher build" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/build/toolchain-mingw64.cmake" \
  -DZEPRIL_PACKER="$packer" -DZEPRIL_NO_TESTS=1 -DZEPRIL_PAYLOAD="$payload" \
  -DZEPRIL_DIRECTORY_SPEC="$spec" -DZEPRIL_PRODUCT_NAME="$product" -DZEPRIL_VERSION_TEXT="$version" \
  -DZEPRIL_INTERNAL_NAME="$internal" -DZEPRIL_ORIGINAL_FILENAME="$original" -DZEPRIL_ICON="$icon" \
  -DZEPRIL_OUTPUT_NAME=launcher
build_step "building the launcher" cmake --build "$build" --target zepril_launcher
built="$build/launcher/launcher.exe"
[ -f "$built" ] || refuse "the build made no launcher at '$built'"

# -- into place: a copy beside the output, then one rename ---------------------------------------
temp="$out_parent/.$out_name.tmp-$$"
trap 'rm -f -- "$temp"' EXIT
cp -- "$built" "$temp" || refuse "cannot write '$temp'"
mv -f -- "$temp" "$output" || refuse "cannot move the launcher into place at '$output'"
trap - EXIT
echo "package: wrote $output ($(stat -c %s -- "$output") bytes)" >&2
