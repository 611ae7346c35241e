#!/usr/bin/env bash
# install_layout64_test.sh BUILD_DIR
# Installs the 64-bit build into a fresh folder: the 64-bit agent and
# inspection tool go to bin64/, beside the 32-bit files of the 32-bit build,
# and nothing else; each is a 64-bit program (machine 0x8664 in its PE
# header).
set -eu
build=$1
dist=$(mktemp -d "${TMPDIR:-/tmp}/dlp-dist64-test-XXXXXX")
trap 'rm -rf "$dist"' EXIT
fail() { echo "install_layout64_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$dist" >/dev/null
actual=$(cd "$dist" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' bin64/dlp-agent.exe bin64/dlp-inspect.exe)
[ "$actual" = "$wanted" ] || fail "unexpected layout:
$actual
expected:
$wanted"
# The PE header's offset is at 0x3C; its machine field follows "PE\0\0".
machine() {
  local offset
  offset=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t x2 -j $((offset + 4)) -N 2 "$1" | tr -d ' '
}
for program in $wanted; do
  [ "$(machine "$dist/$program")" = 8664 ] || fail "$program is not a 64-bit program"
done
echo "install_layout64_test: bin64/ holds the 64-bit agent and tool"
