#!/usr/bin/env bash
# install_layout_test.sh BUILD_DIR SOURCE_DIR
# Installs the Windows build into a fresh folder and checks the operators'
# layout: the files are where the README says, and the installed host starts
# and loads the installed component with the installed runtime beside it.
set -eu
build=$1
source=$2
dist=$(mktemp -d "${TMPDIR:-/tmp}/dlp-dist-test-XXXXXX")
trap 'rm -rf "$dist"' EXIT
fail() { echo "install_layout_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$dist" >/dev/null

expected="README.txt bin/dlpfirefox.dll bin/dlpxpcom.dll bin/dlp-browser.exe bin/dlp-inspect.exe"
if [ -f "$source/agent/policies/default.toml" ]; then
  expected="$expected policies/default.toml"
  cmp -s "$source/agent/policies/default.toml" "$dist/policies/default.toml" ||
    fail "policies/default.toml differs from the source's"
fi
if [ -f "$build/bin/dlp-agent.exe" ]; then
  expected="$expected bin/dlp-agent.exe"
fi
for file in $expected; do
  [ -s "$dist/$file" ] || fail "missing or empty: $file"
done
# Nothing else: no import libraries, no test programs.
actual=$(cd "$dist" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' $expected | sort)
[ "$actual" = "$wanted" ] || fail "unexpected layout:
$actual
expected:
$wanted"
grep -q 'TrustedAgentOwners' "$dist/README.txt" || fail "README.txt does not name TrustedAgentOwners"
# Installed stripped: no debug sections left in any program or module.
for file in $expected; do
  case $file in
    *.exe | *.dll)
      if i686-w64-mingw32-objdump -h "$dist/$file" | grep -q '\.debug_'; then
        fail "$file is installed with its debug sections"
      fi ;;
  esac
done
# The readme names only files that are installed, by their paths from the
# install root (bin\NAME, policies\NAME).
for named in $(grep -oE '(bin|policies)\\[A-Za-z0-9_.-]+' "$dist/README.txt" | sort -u); do
  [ -f "$dist/${named//\\//}" ] || fail "README.txt names $named, which is not installed"
done

run="$source/scripts/wine-run $build/wineprefix"
$run "$dist/bin/dlp-inspect.exe" --help >/dev/null || fail "dlp-inspect.exe does not start"
# The installed host loads the installed component (which imports the
# installed runtime) and runs one request on the in-memory network. With no
# agent the component lets the request go on.
out=$($run "$dist/bin/dlp-browser.exe" --module "Z:${dist//\//\\}\\bin\\dlpfirefox.dll" \
        GET https://example.test/) || fail "dlp-browser.exe with the installed component failed"
case $out in
  *'"wrapped":true,"opened":true'*'"http_status":200'*) ;;
  *) fail "unexpected output of the installed host: $out" ;;
esac
echo "install_layout_test: layout and installed programs as expected"
