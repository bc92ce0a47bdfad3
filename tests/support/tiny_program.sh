# Sourced by the shell tests that pack an application: write_tiny_program PATH [TEXT [gui]] writes
# the headers of a 64-bit console program, or GUI program (what zepril-pack checks of a main
# executable; it is never run), then TEXT.
write_tiny_program() {
  {
    printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0'                # DOS header, e_lfanew 64
    printf 'PE\0\0\x64\x86\0\0'; head -c 12 /dev/zero; printf '\xf0\0\x22\0'  # x86-64, executable image
    printf '\x0b\x02'; head -c 66 /dev/zero                                   # PE32+
    if [ "${3:-}" = gui ]; then printf '\x02\0'; else printf '\x03\0'; fi; head -c 170 /dev/zero  # subsystem
    printf '%s' "${2:-}"
  } >"$1"
}
