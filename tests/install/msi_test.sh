#!/usr/bin/env bash
# msi_test.sh BUILD_DIR SOURCE_DIR VERSION
# dlp-agent.msi under Wine, in a prefix of the test's own (its own wineserver,
# so the service's fixed pipe names meet no other test), stopped by that
# prefix at the end. Builds two packages of this build in the run: VERSION and
# VERSION with the last number one higher.
#   1. msiexec /i old /qn with FORWARD (tls://), FORWARDPIN and CONTENTANALYSIS
#      set: the files, the service running with the properties in its command
#      line and serving the content-analysis pipe the property chose, the HKLM
#      setting; the installed host and component get a card request blocked
#      by the service;
#   2. the administrator changes the policy; msiexec /i new /qn (major
#      upgrade, no properties): one product left, of the new version, the
#      service started again with the default content-analysis pipe, the
#      changed policy and the decisions kept, the agent answers;
#   3. msiexec /x /qn: program files, service, setting, log, content folder
#      and spool gone; the changed policy and the decisions file stay;
#   4. install and uninstall with the policy unchanged: the policy goes too;
#   5. in a 64-bit prefix (WoW64, two registry views): install; the setting is
#      in the 32-bit view, the one every reader opens (TrustedPipeOwner's
#      kSettingView, tested there under WoW64 too), and not in the 64-bit
#      one; uninstall removes it.
# What Wine cannot show: the service runs as the prefix's user, not as
# LocalSystem, and Wine checks no access on the folders.
set -eu
build=$(realpath "$1")
source=$(realpath "$2")
version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/dlp-msi-test-XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
server_started=0
cleanup() {
  if [ "$server_started" -eq 1 ]; then
    "$source/scripts/wine-server" "--$WINEARCH" "$WINEPREFIX" stop
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "msi_test: $*" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }

IFS=. read -r major minor patch <<<"$version"
newer="$major.$minor.$((patch + 1))"
"$source/packaging/build-msi" "$work/old.msi" "$version" "$build/bin" "$source"
"$source/packaging/build-msi" "$work/new.msi" "$newer" "$build/bin" "$source"

server_started=1
"$source/scripts/wine-server" "$WINEPREFIX" start

c=$WINEPREFIX/drive_c
program=$c/Program\ Files/Quarl/DLP
data=$c/ProgramData/Quarl/DLP
msiexec() {
  local log=$work/msiexec-$RANDOM.log
  wine msiexec "$@" /qn /l*v "$(winpath "$log")" ||
    fail "msiexec $* failed ($?): $(grep -a -E 'Return value 3|[Ee]rror' "$log" | head -5)"
}
service_state() { wine sc query QuarlDLPAgent 2>/dev/null | sed -n 's/.*STATE *: *[0-9]* *//p' | tr -d '\r'; }
wait_running() {
  for _ in $(seq 100); do
    [ "$(service_state)" = RUNNING ] && grep -q "Agent started" "$data/agent.log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the service is not running (state: $(service_state))"
}
# One card request through the installed host and component: blocked only
# when the service answered on its pipe.
request_blocked() {
  local out
  out=$(wine "$program/bin/dlp-browser.exe" --module "C:\\Program Files\\Quarl\\DLP\\bin\\dlpfirefox.dll" \
          --header "Content-Type: text/plain" --body "card 4111 1111 1111 1111" \
          POST https://shop.test/pay) || fail "dlp-browser failed: $out"
  case $out in
    *'"cancelled":null'*) fail "the request was not blocked: $out" ;;
    *'"cancelled":'*) ;;
    *) fail "unexpected output of dlp-browser: $out" ;;
  esac
}
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | grep -E "^ +$2 " || true; }
products() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | grep -E '^ +DisplayVersion ' | awk '{print $3}' | sort | tr '\n' ' '
}

# The content-analysis pipes the service's log says it serves, in order.
ca_pipes() { grep -a -o 'Content Analysis serving [^[:space:]]*' "$data/agent.log" 2>/dev/null | awk '{print $4}' || true; }

# 1. Install.
pin=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
msiexec /i "$(winpath "$work/old.msi")" FORWARD=tls://127.0.0.1:9 FORWARDPIN=$pin \
  CONTENTANALYSIS=user
for file in bin/dlp-agent.exe bin/dlpfirefox.dll bin/dlpxpcom.dll bin/dlp-browser.exe \
            bin/dlp-inspect.exe README.txt policies/default.toml; do
  [ -s "$program/$file" ] || fail "not installed: Program Files/Quarl/DLP/$file"
done
cmp -s "$source/agent/policies/default.toml" "$data/policy.toml" || fail "no default policy in ProgramData"
wait_running
image=$(reg_value 'HKLM\System\CurrentControlSet\Services\QuarlDLPAgent' ImagePath)
for part in '--service' '--policy "C:\ProgramData\Quarl\DLP\policy.toml"' \
            '--decisions "C:\ProgramData\Quarl\DLP\decisions.jsonl"' \
            '--forward "tls://127.0.0.1:9" --forward-spool "C:\ProgramData\Quarl\DLP\spool"' \
            "--forward-pin \"$pin\"" '--content-analysis "user"'; do
  case $image in *"$part"*) ;; *) fail "the service's command line lacks $part: $image" ;; esac
done
# CONTENTANALYSIS=user: the per-user pipe (the service's default is the system one).
case $(ca_pipes) in
  '\\.\pipe\path_user.S-1-5-'*) ;;
  *) fail "with CONTENTANALYSIS=user the service serves: $(ca_pipes)" ;;
esac
[ -n "$(reg_value 'HKLM\Software\Quarl\DLP' TrustedAgentOwners | grep REG_MULTI_SZ)" ] ||
  fail "no empty TrustedAgentOwners setting under HKLM"
[ "$(reg_value 'HKLM\Software\Quarl\DLP' TrustedAgentOwners | awk '{print $3}')" = "" ] ||
  fail "TrustedAgentOwners is not empty"
request_blocked
[ "$(wc -l <"$data/decisions.jsonl")" -eq 1 ] || fail "the decision is not in the decisions file"
[ -d "$data/spool" ] || fail "no forwarding spool"
[ "$(products)" = "$version " ] || fail "installed products: $(products)"

# 2. The administrator changes the policy; major upgrade.
printf '\n# changed by the administrator\n' >>"$data/policy.toml"
cp "$data/policy.toml" "$work/changed.toml"
# The log's times are UTC to the millisecond: the service's last start must
# come after the upgrade began. (Wine's msiexec removes the old product
# without UPGRADINGPRODUCTCODE, so the uninstall clean-up runs there too and
# the log may be a new one; Windows skips it in an upgrade.)
before=$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ)
last_start() { grep -a "Agent started" "$data/agent.log" 2>/dev/null | tail -n 1 | cut -f1; }
msiexec /i "$(winpath "$work/new.msi")"
[ "$(products)" = "$newer " ] || fail "after the upgrade, installed products: $(products)"
for _ in $(seq 100); do
  [[ "$(last_start)" > "$before" ]] && break
  sleep 0.1
done
[[ "$(last_start)" > "$before" ]] || fail "the service did not start again (last start $(last_start))"
wait_running
image=$(reg_value 'HKLM\System\CurrentControlSet\Services\QuarlDLPAgent' ImagePath)
case $image in
  *--content-analysis*|*--forward*) fail "properties not given to the upgrade are in its command line: $image" ;;
esac
case $(ca_pipes | tail -n 1) in
  '\\.\pipe\ProtectedPrefix\Administrators\path_system') ;;
  *) fail "without CONTENTANALYSIS the upgraded service serves: $(ca_pipes | tail -n 1)" ;;
esac
cmp -s "$work/changed.toml" "$data/policy.toml" || fail "the upgrade did not keep the changed policy"
[ "$(wc -l <"$data/decisions.jsonl")" -eq 1 ] || fail "the upgrade did not keep the decisions"
request_blocked
[ "$(wc -l <"$data/decisions.jsonl")" -eq 2 ] || fail "no decision after the upgrade"

# 3. Uninstall: only the changed policy and the decisions stay.
msiexec /x "$(winpath "$work/new.msi")"
[ ! -e "$c/Program Files/Quarl" ] || fail "left in Program Files: $(cd "$c/Program Files" && find Quarl)"
[ -z "$(service_state)" ] || fail "the service is still there: $(service_state)"
wine reg query 'HKLM\Software\Quarl' >/dev/null 2>&1 && fail "HKLM\\Software\\Quarl is still there"
[ -z "$(products)" ] || fail "after the uninstall, installed products: $(products)"
left=$(cd "$data" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./decisions.jsonl ./policy.toml " ] || fail "left in ProgramData: $left"
cmp -s "$work/changed.toml" "$data/policy.toml" || fail "the uninstall changed the changed policy"

# 4. An unchanged policy goes with the uninstall.
rm -f "$data/policy.toml"
msiexec /i "$(winpath "$work/new.msi")"
wait_running
msiexec /x "$(winpath "$work/new.msi")"
left=$(cd "$data" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./decisions.jsonl " ] || fail "left in ProgramData after an unchanged uninstall: $left"

# 5. The 32-bit package in a 64-bit prefix: the setting in the 32-bit view.
"$source/scripts/wine-server" "$WINEPREFIX" stop
server_started=0
export WINEPREFIX=$work/prefix64 WINEARCH=win64
server_started=1
"$source/scripts/wine-server" --win64 "$WINEPREFIX" start
data=$WINEPREFIX/drive_c/ProgramData/Quarl/DLP
msiexec /i "$(winpath "$work/new.msi")"
wait_running
view() { wine reg query 'HKLM\Software\Quarl\DLP' /v TrustedAgentOwners "/reg:$1" 2>/dev/null | tr -d '\r' | grep -c REG_MULTI_SZ || true; }
[ "$(view 32)" = 1 ] || fail "under WoW64 the setting is not in the 32-bit registry view"
[ "$(view 64)" = 0 ] || fail "under WoW64 the setting is in the 64-bit registry view"
msiexec /x "$(winpath "$work/new.msi")"
[ "$(view 32)" = 0 ] || fail "under WoW64 the uninstall left the setting"
echo "msi_test: install, upgrade $version -> $newer and uninstall as expected; under WoW64 the setting is in the 32-bit view"
