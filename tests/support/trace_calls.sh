# Sourced by the relay-trace tests: readings of a Wine relay trace (WINEDEBUG=+relay).

# The launcher's part of a trace up to the return of the CreateProcessW that starts its child
# (the one naming a path of the test trees), in two passes: the launcher's threads are the one
# that calls it and those that name a test tree or the launcher's own folder before it (other
# processes of the prefix may write to the same trace).
launcher_before_child() {
  awk '
    function thread_of(line,    parts) { split(line, parts, ":"); return parts[1] }
    FNR == NR {
      if (!found && index($0, ":Call KERNEL32.CreateProcessW(") && index($0, "\\\\zepril-tests\\\\")) {
        found = 1; caller = thread_of($0)
      }
      if (!found && (index($0, "\\\\zepril-tests\\\\") || index($0, "\\\\ZeprilOnefile"))) ours[thread_of($0)] = 1
      next
    }
    !found { exit }
    { thread = thread_of($0) }
    thread == caller || ours[thread] { print }
    thread == caller && index($0, ":Ret  KERNEL32.CreateProcessW(") { exit }' "$1" "$1"
}

# Calls that open a file for a change or change one by its path: CreateFileW with any write or
# delete access (GENERIC_WRITE, GENERIC_ALL, MAXIMUM_ALLOWED, WRITE_OWNER, WRITE_DAC, DELETE,
# FILE_WRITE_ATTRIBUTES, FILE_DELETE_CHILD, FILE_WRITE_EA, FILE_APPEND_DATA, FILE_WRITE_DATA),
# and the calls that create, remove, move or change a file or folder by its path. (A change
# through a handle needs such an open first.)
changing_calls() {
  awk '
    function number(hex,    i, value) {
      value = 0
      hex = tolower(hex)
      for (i = 1; i <= length(hex); ++i) value = value * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
      return value
    }
    function has_bit(value, bit) { return int(value / bit) % 2 == 1 }
    index($0, ":Call KERNEL32.CreateFileW(") {
      access = $0; sub(/^.*",/, "", access); sub(/,.*$/, "", access)
      value = number(access)
      split("1073741824 268435456 33554432 524288 262144 65536 256 64 16 4 2", bits, " ")
      for (b in bits) if (has_bit(value, bits[b] + 0)) { print; next }
    }
    /:Call KERNEL32\.(CreateDirectoryW|CreateDirectoryExW|RemoveDirectoryW|DeleteFileW|MoveFileW|MoveFileExW)\(/ { print }
    /:Call KERNEL32\.(CopyFileW|CopyFileExW|ReplaceFileW|SetFileAttributesW|CreateHardLinkW|CreateSymbolicLinkW)\(/ { print }' "$1"
}
