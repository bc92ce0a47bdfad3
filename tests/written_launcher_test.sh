#!/usr/bin/env bash
# Launchers written from the launcher image, read back with binutils, windres and osslsigncode
# (never with the writer's own parser, and Windows' loader is stricter than Wine's), signed with
# a throw-away certificate, and run under Wine. The writer's refusals are in
# tests/packer/launcher_writer_test.cpp.
# Environment: ZEPRIL_PACK (zepril-pack), ZT_IMAGE (the launcher image), ZT_CHILD
# (report_child.exe of the Windows build), ZT_WRITTEN_DIR (scratch folder).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pack=$ZEPRIL_PACK
image=$ZT_IMAGE
scratch=${ZT_WRITTEN_DIR:-$(mktemp -d)}
objdump=x86_64-w64-mingw32-objdump
windres=x86_64-w64-mingw32-windres
rm -rf "$scratch" && mkdir -p "$scratch/app/data" "$scratch/again"
cd "$scratch" || exit 1
zepril_root=$root
source "$root/tests/support/script_checks.sh"
for tool in "$objdump" "$windres" osslsigncode openssl; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
[ -f "$image" ] || { echo "FAIL: no launcher image at $image (build the Windows side first)" >&2; exit 1; }

# The application: the report child and a data file, packed by the packer alone.
cp "$ZT_CHILD" app/app.exe
seq 1 40000 >app/data/numbers.txt
"$pack" --quiet --level 3 app app.exe attached.bin || exit 1

write() {  # output, then options
  local out=$1
  shift
  "$pack" --quiet --image="$image" --attached=attached.bin --output="$out" \
    --directory-spec='{CACHE_DIR}\zepril-tests\written' --product-name='Written Test' --version-text=3.1.4 "$@"
}
write gui.exe --company-name='Holvanterra Works' --copyright='(c) 2026 Holvanterra' || exit 1
write again/gui.exe --company-name='Holvanterra Works' --copyright='(c) 2026 Holvanterra' || exit 1
write console.exe --console --execution-level=requireAdministrator || exit 1
SOURCE_DATE_EPOCH=1700000000 write stamped.exe || exit 1

# One field of the file: u16/u32 little-endian at a byte offset.
field() { od -An -v -t "u$1" -j "$2" -N "$1" "$3" | tr -d ' '; }
pe_offset() { field 4 60 "$1"; }

# Section table and headers as objdump prints them; the layout rules of a loadable image.
layout_problems() {
  local file=$1
  "$objdump" -h "$file" >sections.txt && "$objdump" -p "$file" >headers.txt || { echo "objdump cannot read it"; return; }
  local base section_alignment file_alignment size_of_image headers file_size
  base=$((0x$(awk '$1 == "ImageBase" {print $2}' headers.txt)))
  section_alignment=$((0x$(awk '$1 == "SectionAlignment" {print $2}' headers.txt)))
  file_alignment=$((0x$(awk '$1 == "FileAlignment" {print $2}' headers.txt)))
  size_of_image=$((0x$(awk '$1 == "SizeOfImage" {print $2}' headers.txt)))
  headers=$((0x$(awk '$1 == "SizeOfHeaders" {print $2}' headers.txt)))
  file_size=$(stat -c %s "$file")
  local expected_rva=-1 raw_end=$headers name size vma offset
  while read -r name size vma offset; do
    size=$((0x$size)); vma=$((0x$vma - base)); offset=$((0x$offset))
    [ $((vma % section_alignment)) = 0 ] || echo "$name: RVA $vma not aligned"
    [ "$expected_rva" -lt 0 ] || [ "$vma" = "$expected_rva" ] || echo "$name: RVA $vma, expected $expected_rva (contiguous)"
    expected_rva=$(( (vma + size + section_alignment - 1) / section_alignment * section_alignment ))
    if [ "$offset" != 0 ]; then
      [ $((offset % file_alignment)) = 0 ] || echo "$name: raw data at $offset not aligned"
      [ "$offset" = "$raw_end" ] || echo "$name: raw data at $offset, expected $raw_end"
      raw_end=$(( offset + (size + file_alignment - 1) / file_alignment * file_alignment ))
    fi
  done < <(awk '$1 ~ /^[0-9]+$/ && NF >= 7 {print $2, $3, $4, $6}' sections.txt)
  [ "$size_of_image" = "$expected_rva" ] || echo "SizeOfImage $size_of_image, expected $expected_rva"
  [ "$raw_end" = "$file_size" ] || echo "raw data ends at $raw_end, the file at $file_size (an overlay or a cut)"
  local order
  order=$(awk '$1 ~ /^[0-9]+$/ && NF >= 7 {print $2}' sections.txt | tail -3 | tr '\n' ' ')
  [ "$order" = ".zpdata .rsrc .reloc " ] || echo "last sections are '$order'"
  grep -A1 -E '^ *[0-9]+ \.zpdata ' sections.txt | grep -q 'READONLY' || echo "the attached data is not read-only"
  grep -q 'Entry 4 0000000000000000 00000000' headers.txt || echo "a certificate table"
  local resources relocations
  resources=$(awk '$1 ~ /^[0-9]+$/ && $2 == ".rsrc" {print $4}' sections.txt)
  relocations=$(awk '$1 ~ /^[0-9]+$/ && $2 == ".reloc" {print $4}' sections.txt)
  grep -qi "Entry 2 0*$(printf %x $((0x$resources - base))) " headers.txt || echo "directory 2 is not .rsrc"
  grep -qi "Entry 5 0*$(printf %x $((0x$relocations - base))) " headers.txt || echo "directory 5 is not .reloc"
  grep -q 'DYNAMIC_BASE' headers.txt || echo "ASLR is off"
  # The checksum, computed here: 16-bit words with the field as zero, carry folded, plus length.
  local at stored computed
  at=$(( $(pe_offset "$file") + 24 + 64 ))
  stored=$(field 4 "$at" "$file")
  computed=$(od -An -v -tu2 -w2 "$file" | awk -v skip=$((at / 2)) -v size="$file_size" '
    NR - 1 != skip && NR - 1 != skip + 1 { s += $1; s = s % 65536 + int(s / 65536) }
    END { s = s % 65536 + int(s / 65536); print s + size }')
  [ "$stored" = "$computed" ] || echo "checksum $stored, computed $computed"
}
for file in gui.exe console.exe; do
  problems=$(layout_problems "$file")
  check "$file layout: $problems" [ -z "$problems" ]
done

# Subsystem and time stamp fields.
subsystem() { field 2 $(( $(pe_offset "$1") + 24 + 68 )) "$1"; }
stamp() { field 4 $(( $(pe_offset "$1") + 8 )) "$1"; }
check "gui.exe is a GUI program" [ "$(subsystem gui.exe)" = 2 ]
check "console.exe is a console program" [ "$(subsystem console.exe)" = 3 ]
check "no time stamp without SOURCE_DATE_EPOCH" [ "$(stamp gui.exe)" = 0 ]
check "time stamp from SOURCE_DATE_EPOCH" [ "$(stamp stamped.exe)" = 1700000000 ]
check "two runs write the same bytes" cmp -s gui.exe again/gui.exe

# The attached data, where the section table says, is the packer's output byte for byte
read -r zp_offset < <(awk '$2 == ".zpdata" {print $6}' <("$objdump" -h gui.exe))
# (The index and the build constants follow it in the same section.)
tail -c +$((0x$zp_offset + 1)) gui.exe | head -c "$(stat -c %s attached.bin)" >carried.bin
check "attached data carried unchanged" cmp -s carried.bin attached.bin

# Resources as windres reads them back.
"$windres" -i gui.exe -O rc >gui.rc 2>/dev/null
"$windres" -i console.exe -O rc >console.rc 2>/dev/null
missing=""
for want in 'FILEVERSION 3, 1, 4, 0' 'PRODUCTVERSION 3, 1, 4, 0' 'BLOCK "000004b0"' '"CompanyName", "Holvanterra Works"' \
            '"LegalCopyright", "(c) 2026 Holvanterra"' '"ProductName", "Written Test"' '"FileDescription", "Written Test"' \
            '"InternalName", "gui"' '"OriginalFilename", "gui.exe"' '"FileVersion", "3.1.4.0"' \
            '"Translation", 0x0, 1200' 'RT_GROUP_ICON' 'RT_ICON' 'RT_MANIFEST' 'level=""asInvoker""'; do
  grep -qF -- "$want" gui.rc || missing+=" [$want]"
done
check "gui.exe resources lack$missing" [ -z "$missing" ]
check "console.exe leaves out empty company and copyright" bash -c "! grep -qE 'CompanyName|LegalCopyright' console.rc"
check "console.exe asks for elevation" grep -qF 'level=""requireAdministrator""' console.rc

# Signing: sign, verify, a byte changed inside the attached data breaks the signature.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=Zepril Test Signer" \
  >/dev/null 2>&1 || fail "openssl cannot make a certificate"
osslsigncode sign -certs cert.pem -key key.pem -n "Written Test" -in gui.exe -out signed.exe >sign.txt 2>&1
check "osslsigncode signs ($(tail -1 sign.txt))" [ -s signed.exe ]
check "signature verifies" osslsigncode verify -CAfile cert.pem -in signed.exe >verify.txt 2>&1
cp signed.exe tampered.exe
printf '\x5a' | dd of=tampered.exe bs=1 seek=$((0x$zp_offset + $(stat -c %s attached.bin) / 2)) conv=notrunc status=none
check "a changed byte in the attached data fails verification" bash -c "! osslsigncode verify -CAfile cert.pem -in tampered.exe >/dev/null 2>&1"

# Under Wine: the image alone, the signed launcher, the console launcher.
trap wine_session_stop EXIT
wine_session_start
cache="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/zepril-tests/written"
rm -rf "$cache"
out=$("$WINE_LOADER" "$image" 2>/dev/null | tr -d '\r')
status=$?
check "the unwritten image fails cleanly (status $status: $out)" [ "$out" = "Error, couldn't find attached data header." ]
"$WINE_LOADER" "$image" >/dev/null 2>&1
check "the unwritten image exits with 2" [ $? = 2 ]
ZT_EXIT_CODE=7 WINEDEBUG=-all "$WINE_LOADER" signed.exe >/dev/null 2>&1
status=$?
check "the signed launcher runs its child (status $status)" [ "$status" = 7 ]
check "the signed launcher unpacked the files" cmp -s "$cache/data/numbers.txt" app/data/numbers.txt
ZT_EXIT_CODE=42 ZT_STDERR="console error line" "$WINE_LOADER" console.exe first-argument >console.out 2>console.err
status=$?
check "the console launcher passes the exit code (status $status)" [ "$status" = 42 ]
check "the console launcher passes the child's output" grep -q '^argtext\[1\]=first-argument' <(tr -d '\r' <console.out)
check "the console launcher passes the child's errors" grep -q '^console error line' <(tr -d '\r' <console.err)

finish "written launchers"
