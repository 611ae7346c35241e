#!/usr/bin/env bash
# inspect-smoke.sh WORKDIR COMMAND...
# Runs the dlp-inspect program itself (COMMAND is the program, or a runner
# and the program, e.g. scripts/wine-run PREFIX dlp-inspect.exe) on a few
# cases and checks the exit status and the exact output. Byte-exact output
# also proves that the standard streams are in binary mode where it matters.
# Error text is compared without CRs: on Windows the error stream is text.
set -u
work=$1
shift
run=("$@")
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0

# check NAME EXPECTED_STATUS EXPECTED_STDOUT_FILE EXPECTED_STDERR ARGS...
# Runs the program with ARGS (standard input from the file "stdin").
check() {
  local name=$1 status=$2 out=$3 err=$4
  shift 4
  local got=0
  "${run[@]}" "$@" <stdin >out.bin 2>err.txt || got=$?
  local gotErr
  gotErr=$(tr -d '\r' <err.txt)
  if [ "$got" -ne "$status" ]; then
    echo "FAIL $name: exit status $got, expected $status"; failures=$((failures + 1))
  elif ! cmp -s out.bin "$out"; then
    echo "FAIL $name: output differs"; od -c out.bin | head; failures=$((failures + 1))
  elif [ "$gotErr" != "$err" ]; then
    echo "FAIL $name: error text '$gotErr', expected '$err'"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# The bytes of a hex table.
bytes() {
  local h
  for h in $1; do printf "\\x$h"; done
}

: >stdin
: >empty
envelope='01 41 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 32
01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 20
00 07 FF FF FF FF FF FF FF FF 00 00 00 00
00 07 FF FF FF FF FF FF FF FF 00 00 00 04 00 34 00 32'
printf '<IPCMessageEnvelopeMarshallable>\n\t<message type="IPCMessageMarshallable">\n\t\t<IPCConnectMarshallable>\n\t\t\t<connectionID type=String>42</connectionID>\n\t\t</IPCConnectMarshallable>\n\t</message>\n</IPCMessageEnvelopeMarshallable>\n' >connect.txt

check "message: the 68-byte envelope" 0 connect.txt "" message "$envelope"
check "message: cut after 40 bytes" 3 empty \
  "dlp-inspect: error at offset 0: position exceeds limit (the length at offset 14 puts the object's end at offset 68; the input ends at offset 40)" \
  message "${envelope:0:119}"

# The frame with random bytes 00 00 00 00 00: the masked half is the
# payload's first five bytes.
frameHex="00 00 00 00 00 01 41 FF FF FF $envelope"
bytes "$frameHex" >frame.bin
check "frame: from a file" 0 connect.txt "" frame frame.bin
cp frame.bin stdin
check "frame: from the standard input" 0 connect.txt "" frame -
head -c 12 frame.bin >stdin
check "frame: cut inside the masked payload bytes" 3 empty \
  "dlp-inspect: error at offset 12: the frame ends before the 5 payload bytes that its header masks" \
  frame -
: >stdin

# "HELLO\r\n" masked with the key 20 is "hello-*".
printf 'hello-*' >content.tmp
printf 'HELLO\r\n' >unmasked.txt
check "content: unmasked bytes, CR LF kept" 0 unmasked.txt "" content content.tmp --key 20

# "GET / HTTP/1.1\r\nHi" masked with the key 20 4F.
bytes "67 0a 74 6f 0f 6f 68 1b 74 1f 0f 7e 0e 7e 2d 45 68 26" >http.tmp
printf 'GET / HTTP/1.1\n\nbody: 2 bytes at offset 16, no Content-Type\n' >http.txt
check "http-data: request line and body" 0 http.txt "" http-data http.tmp --key 204F

check "missing file" 3 empty "dlp-inspect: error: cannot open missing.tmp: No such file or directory" \
  content missing.tmp --key 20
check "usage" 2 empty "dlp-inspect: unknown command decode
Try 'dlp-inspect --help'." decode

"${run[@]}" --help >help.txt 2>/dev/null
if grep -q '^Usage: dlp-inspect COMMAND ARGS' help.txt; then
  echo "ok   help"
else
  echo "FAIL help"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
