#!/usr/bin/env python3
"""Writes a sample capture as the component writes one: a masked HTTP-DATA
content file (request line, headers, the empty line after Content-Type, the
body), each byte p XOR key[p mod length], and its key as hexadecimal text
beside it (FILE.key), as dlp-agent --keep-content keeps them.

    examples/make-capture.py OUT_FILE [--key HEX] [--body TEXT]

Read it back with:  dlp-inspect http-data OUT_FILE --key "$(cat OUT_FILE.key)"
"""

import argparse
import sys


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out", help="the content file to write")
    p.add_argument("--key", default="0A1B2C3D", help="the mask key in hex (default 0A1B2C3D)")
    p.add_argument("--body", default="name=Ann&card=4111111111111111",
                   help="the form body (default: one with a card number)")
    args = p.parse_args(argv)
    try:
        key = bytes.fromhex(args.key)
    except ValueError:
        p.error("--key must be hexadecimal digits, two per byte")
    body = args.body.encode("utf-8")
    plain = (b"POST /form HTTP/1.1\r\nHost: example.test\r\n"
             b"Content-Type: application/x-www-form-urlencoded\r\n"
             b"Content-Length: %d\r\n\r\n" % len(body)) + body
    masked = bytes(b ^ key[i % len(key)] for i, b in enumerate(plain)) if key else plain
    with open(args.out, "wb") as f:
        f.write(masked)
    with open(args.out + ".key", "w", encoding="ascii") as f:
        f.write(args.key.upper())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
