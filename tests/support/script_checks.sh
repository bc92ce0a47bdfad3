# Sourced by the shell tests: pass and fail counting with the closing line; for those that run
# Windows programs, the private Wine prefix's settings (the run starts its server) and paths as
# Wine's Windows programs see them.
zepril_root=${zepril_root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
source "$zepril_root/scripts/wine-session.sh"
passed=0
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=$((failed + 1))
}
pass() { passed=$((passed + 1)); }
# check DESCRIPTION COMMAND...: passes when the command succeeds.
check() {
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
# The closing line "<name>: N passed, N failed"; the status of the test.
finish() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" = 0 ]
}
# Drive Z: is the Unix root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
