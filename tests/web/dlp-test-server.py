#!/usr/bin/env python3
"""Local web server for the demo and the end-to-end tests.

Serves HTTPS and plain HTTP on two loopback ports (127.0.0.1) and records
every request it receives as one JSON line in the record file, flushed per
line and written before the response goes out, so a client that has its
answer can read its request's line at once.

    dlp-test-server.py --ready READY.json --record REQUESTS.jsonl
                       [--https-port N] [--http-port N] [--io-timeout S]

Port 0 (the default) lets the system pick a free port. At start the server
makes a fresh self-signed certificate with `openssl` (RSA 2048, CN 127.0.0.1,
subjectAltName IP:127.0.0.1 and DNS:localhost) in a private temporary
directory, and when both ports listen it writes the ready file (atomically,
by rename) and prints the same JSON object as one line on standard output:

    {"pid": 4242, "host": "127.0.0.1", "https_port": 40001, "http_port": 40002,
     "cert_sha256": "<64 lowercase hex digits: SHA-256 of the DER certificate>",
     "cert_file": "/tmp/dlp-test-server-.../cert.pem"}

A caller stops the server by that PID only (SIGTERM or SIGINT): it stops
accepting, closes the open connections, waits for their threads, removes the
certificate directory and the ready file, and exits 0.

One record line per request (keys in this order):

    {"seq": 1, "time": "2026-01-01T12:00:00.123Z", "scheme": "https",
     "port": 40001, "client": "127.0.0.1:51000", "method": "POST",
     "path": "/form", "version": "HTTP/1.1",
     "headers": [["Host", "127.0.0.1:40001"], ...],
     "chunked": false, "body_bytes": 42, "body_sha256": "<hex>",
     "status": 200}

A request the server refuses has "status" 400 (or the more precise 414,
431, 501, 505) and an "error" text; "request_line" then holds the start of
the raw request line, fields that were not parsed are null, and
"body_sha256" is null unless the whole body arrived. An answered request
gets 200 and a small JSON body that echoes what arrived:

    {"seq": 1, "method": "POST", "path": "/form", "body_bytes": 42,
     "body_sha256": "<hex>"}

Request bodies come with Content-Length or with chunked transfer coding;
they are hashed as they stream in, never held in memory. Python's standard
library and the `openssl` command are all it needs.
"""

import argparse
import errno
import datetime
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

HOST = "127.0.0.1"
kDefaultIoTimeoutS = 10.0  # one socket read or write, not a whole request
kMaxRequestLineBytes = 65536
kReadChunkBytes = 64 * 1024
kMaxChunkLineBytes = 4096  # chunk-size line with its extensions
kMaxTrailerLines = 100
kMaxRequestLineEcho = 200  # characters of a bad request line kept in the record
kCertValidDays = 2
kServerThreadJoinS = 30.0

TOKEN = re.compile(r"^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$")
DIGITS = re.compile(r"^[0-9]+$")
HEXDIGITS = re.compile(r"^[0-9A-Fa-f]+$")


class BadRequest(Exception):
    """The request cannot be answered; status is what the client gets."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class IncompleteBody(Exception):
    """The connection ended or timed out before the whole body arrived."""


def utc_now():
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000)


class RequestRecord:
    """The record file: one JSON line per request, numbered, flushed per line."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()
        self._seq = 0

    def next_seq(self):
        with self._lock:
            self._seq += 1
            return self._seq

    def write(self, entry):
        line = json.dumps(entry, separators=(", ", ": ")) + "\n"
        with self._lock:
            if self._file.closed:
                return
            self._file.write(line)
            self._file.flush()

    def close(self):
        with self._lock:
            self._file.close()


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    """Reads one request at a time on a connection, records it, answers it."""

    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "dlp-test-server"

    def log_message(self, format, *args):  # noqa: A002 - the base's name
        pass  # the record file is the log

    # -- one request ----------------------------------------------------------

    def handle_one_request(self):
        self.command = None
        self.path = None
        self.request_version = None
        self.headers = None
        self.entry = None
        try:
            self.raw_requestline = self.rfile.readline(kMaxRequestLineBytes + 1)
        except (OSError, ValueError):
            self.close_connection = True
            return
        if not self.raw_requestline:
            self.close_connection = True
            return
        self.entry = self._new_entry()
        if len(self.raw_requestline) > kMaxRequestLineBytes:
            self.requestline = ""
            self.request_version = ""
            self.send_error(414, "request line too long")
            return
        # parse_request calls send_error itself for what it refuses.
        if not self.parse_request():
            return
        if self.request_version == "HTTP/0.9":
            self.send_error(400, "HTTP/0.9 request")
            return
        if not TOKEN.match(self.command):
            self.send_error(400, "bad method token")
            return
        try:
            self._answer()
        except BadRequest as e:
            self.send_error(e.status, str(e))
        except OSError:
            self.close_connection = True  # the client went away mid-answer

    def _new_entry(self):
        server = self.server
        host, port = self.client_address[:2]
        return {
            "seq": server.record.next_seq(),
            "time": utc_now(),
            "scheme": server.scheme,
            "port": server.server_address[1],
            "client": "%s:%d" % (host, port),
            "method": None,
            "path": None,
            "version": None,
            "headers": None,
            "chunked": None,
            "body_bytes": None,
            "body_sha256": None,
        }

    def _record(self, status, error=None, **fields):
        entry = self.entry
        entry["method"] = self.command
        entry["path"] = self.path
        # parse_request leaves its default "HTTP/0.9" on a line it refused.
        version = self.request_version
        entry["version"] = version if version and version != "HTTP/0.9" else None
        if self.headers is not None:
            entry["headers"] = [[k, v] for k, v in self.headers.items()]
        entry.update(fields)
        entry["status"] = status
        if error is not None:
            entry["error"] = error
            line = self.raw_requestline.decode("iso-8859-1", "replace")
            entry["request_line"] = line.rstrip("\r\n")[:kMaxRequestLineEcho]
        self.server.record.write(entry)

    def send_error(self, code, message=None, explain=None):
        # Every refusal is recorded once, before the answer goes out.
        if self.entry is not None and "status" not in self.entry:
            self._record(code, error=message or "bad request")
        self.close_connection = True
        # Answer with a full status line even when the request line was
        # not understood (the base class writes none for HTTP/0.9).
        self.request_version = self.protocol_version
        try:
            super().send_error(code, message, explain)
        except OSError:
            pass

    def _answer(self):
        chunked, length = self._body_framing()
        digest = hashlib.sha256()
        received = [0]  # bytes of body so far, kept when the body breaks off

        def take(data):
            digest.update(data)
            received[0] += len(data)

        try:
            if chunked:
                self._read_chunked(take)
            else:
                self._read_exact(length, take)
        except BadRequest as e:
            self._record(e.status, error=str(e), chunked=chunked,
                         body_bytes=received[0])
            self.send_error(e.status, str(e))
            return
        except IncompleteBody as e:
            self._record(400, error=str(e), chunked=chunked,
                         body_bytes=received[0])
            self.close_connection = True
            return

        sha = digest.hexdigest()
        self._record(200, chunked=chunked, body_bytes=received[0], body_sha256=sha)
        reply = json.dumps({
            "seq": self.entry["seq"],
            "method": self.command,
            "path": self.path,
            "body_bytes": received[0],
            "body_sha256": sha,
        }).encode("ascii") + b"\n"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply)

    # -- body framing ---------------------------------------------------------

    def _body_framing(self):
        """(chunked, length) from the headers, or BadRequest."""
        codings = self.headers.get_all("Transfer-Encoding") or []
        lengths = self.headers.get_all("Content-Length") or []
        if codings and lengths:
            raise BadRequest(400, "both Transfer-Encoding and Content-Length")
        if codings:
            names = [c.strip().lower() for v in codings for c in v.split(",")]
            if names != ["chunked"]:
                raise BadRequest(501, "unsupported transfer coding: %s"
                                 % ", ".join(codings))
            return True, None
        # "Content-Length: 5, 5" and two equal fields are one length.
        values = {item.strip() for field in lengths for item in field.split(",")}
        if not values:
            return False, 0
        if len(values) != 1:
            raise BadRequest(400, "conflicting Content-Length values")
        value = values.pop()
        if not DIGITS.match(value):
            raise BadRequest(400, "bad Content-Length: %r" % value[:40])
        return False, int(value)

    def _read_exact(self, length, take):
        left = length
        while left > 0:
            try:
                data = self.rfile.read(min(left, kReadChunkBytes))
            except (OSError, ValueError) as e:
                raise IncompleteBody("body broke off: %s" % e)
            if not data:
                raise IncompleteBody("body ended after %d of %d bytes"
                                     % (length - left, length))
            take(data)
            left -= len(data)

    def _read_line(self, what):
        try:
            line = self.rfile.readline(kMaxChunkLineBytes + 1)
        except (OSError, ValueError) as e:
            raise IncompleteBody("body broke off in %s: %s" % (what, e))
        if not line:
            raise IncompleteBody("body ended in %s" % what)
        if len(line) > kMaxChunkLineBytes:
            raise BadRequest(400, "%s too long" % what)
        if not line.endswith(b"\r\n"):
            if not line.endswith(b"\n"):
                raise IncompleteBody("body ended in %s" % what)
            raise BadRequest(400, "%s not ended by CRLF" % what)
        return line[:-2]

    def _read_chunked(self, take):
        while True:
            line = self._read_line("chunk size line")
            size_text = line.split(b";", 1)[0].strip().decode("iso-8859-1")
            if not HEXDIGITS.match(size_text):
                raise BadRequest(400, "bad chunk size: %r" % size_text[:40])
            size = int(size_text, 16)
            if size == 0:
                break
            self._read_exact(size, take)
            if self._read_line("chunk end") != b"":
                raise BadRequest(400, "chunk data longer than its size")
        for _ in range(kMaxTrailerLines):
            if self._read_line("trailer") == b"":
                return
        raise BadRequest(400, "too many trailer lines")


class LoopbackServer(http.server.ThreadingHTTPServer):
    """One listening port. Tracks its open connections so stop can close them."""

    daemon_threads = False
    block_on_close = True
    allow_reuse_address = False

    def __init__(self, port, scheme, record, io_timeout, tls_context=None):
        super().__init__((HOST, port), RecordingHandler)
        self.scheme = scheme
        self.record = record
        self.io_timeout = io_timeout
        self.tls_context = tls_context
        self._open = set()
        self._open_lock = threading.Lock()
        self._stopping = False

    def finish_request(self, request, client_address):
        request.settimeout(self.io_timeout)
        # The answer goes out as two writes (head, then body): without this
        # the second waits for the client's delayed acknowledgement of the
        # first, tens of milliseconds that every small request would show.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = request
        if self.tls_context is not None:
            try:
                conn = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                print("dlp-test-server: TLS handshake with %s:%d failed: %s"
                      % (client_address[0], client_address[1], e),
                      file=sys.stderr, flush=True)
                return
        with self._open_lock:
            if self._stopping:
                conn.close()
                return
            self._open.add(conn)
        try:
            self.RequestHandlerClass(conn, client_address, self)
        finally:
            with self._open_lock:
                self._open.discard(conn)
            if conn is not request:
                try:
                    conn.close()
                except OSError:
                    pass

    def handle_error(self, request, client_address):
        if self._stopping:
            return  # a connection closed under its reader by stop
        super().handle_error(request, client_address)

    def close_connections(self):
        with self._open_lock:
            self._stopping = True
            conns = list(self._open)
        for conn in conns:
            try:
                socket.socket.shutdown(conn, socket.SHUT_RDWR)
            except OSError:
                pass


def make_certificate(openssl, directory):
    key = os.path.join(directory, "key.pem")
    cert = os.path.join(directory, "cert.pem")
    command = [
        openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes",
        "-keyout", key, "-out", cert, "-days", str(kCertValidDays),
        "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
    ]
    result = subprocess.run(command, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise RuntimeError("openssl could not make the certificate:\n"
                           + result.stdout.decode("utf-8", "replace"))
    with open(cert, "r", encoding="ascii") as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    return key, cert, hashlib.sha256(der).hexdigest()


# The exit codes of every tool of the project (util/ExitCode.h).
kExitOk = 0
kExitUsage = 2  # argparse's own code for a bad command line
kExitBadInput = 3
kExitUnavailable = 4
kExitCodeHelp = """\
Exit codes (the same for every tool of this project):
  0  done (stopped by SIGTERM or SIGINT)
  2  the command line is wrong
  3  the record or ready file cannot be written
  4  a port is taken or cannot be bound, or openssl cannot make the certificate
"""


def project_version():
    """The project's version, as the root CMakeLists.txt's project() names it."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8") as f:
            found = re.search(r"project\(\S+ VERSION (\S+)", f.read())
    except OSError:
        found = None
    return found.group(1) if found else "unknown"


class StartError(Exception):
    """A start-up failure: its message for the user and the exit code."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


def bind_servers(args, context):
    """Both listening ports, or a StartError naming the one that failed."""
    servers = []
    try:
        for port, scheme, tls in ((args.https_port, "https", context),
                                  (args.http_port, "http", None)):
            try:
                servers.append(LoopbackServer(port, scheme, None, args.io_timeout, tls))
            except OSError as e:
                raise StartError("cannot listen on %s:%d for %s: %s%s" % (
                    HOST, port, scheme, e.strerror or e,
                    " (the port is taken: stop what uses it, or give another)"
                    if e.errno == errno.EADDRINUSE else ""), kExitUnavailable)
    except StartError:
        for server in servers:
            server.server_close()
        raise
    return servers


def write_ready(path, info):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(info, f)
        f.write("\n")
    os.replace(tmp, path)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Local HTTPS and HTTP test server "
                                "that records every request as a JSON line.",
                                epilog=kExitCodeHelp,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--ready", required=True,
                   help="JSON file written when both ports listen")
    p.add_argument("--record", required=True,
                   help="file the JSON request lines are appended to")
    p.add_argument("--https-port", type=int, default=0)
    p.add_argument("--http-port", type=int, default=0)
    p.add_argument("--io-timeout", type=float, default=kDefaultIoTimeoutS,
                   help="seconds one socket read or write may take")
    p.add_argument("--openssl", default="openssl", help="the openssl command")
    p.add_argument("--version", action="version", version="dlp-test-server " + project_version())
    args = p.parse_args(argv)
    for name in ("https_port", "http_port"):
        port = getattr(args, name)
        if not 0 <= port <= 65535:
            p.error("--%s must be 0 to 65535" % name.replace("_", "-"))
    if args.io_timeout <= 0:
        p.error("--io-timeout must be positive")
    return args


def main(argv):
    args = parse_args(argv)
    # Stop signals are taken by the main thread's sigwait only; every thread
    # started below inherits the blocked mask.
    stop_signals = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)

    cert_dir = tempfile.mkdtemp(prefix="dlp-test-server-")
    servers = []
    threads = []
    record = None
    ready_written = False
    try:
        key, cert, fingerprint = make_certificate(args.openssl, cert_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(cert, key)

        # The ports first: a port that is taken leaves no record file behind.
        servers = bind_servers(args, context)
        try:
            record = RequestRecord(args.record)
        except OSError as e:
            raise StartError("cannot open the record file %s: %s" % (args.record, e.strerror or e),
                             kExitBadInput)
        for server in servers:
            server.record = record
        for server in servers:
            t = threading.Thread(target=server.serve_forever,
                                 name="serve-" + server.scheme)
            t.start()
            threads.append(t)

        info = {
            "pid": os.getpid(),
            "host": HOST,
            "https_port": servers[0].server_address[1],
            "http_port": servers[1].server_address[1],
            "cert_sha256": fingerprint,
            "cert_file": cert,
        }
        try:
            write_ready(args.ready, info)
        except OSError as e:
            raise StartError("cannot write the ready file %s: %s" % (args.ready, e.strerror or e),
                             kExitBadInput)
        ready_written = True
        print(json.dumps(info), flush=True)

        signal.sigwait(stop_signals)
    except StartError as e:
        print("dlp-test-server: %s" % e, file=sys.stderr, flush=True)
        return e.code
    except (OSError, RuntimeError, ssl.SSLError) as e:
        print("dlp-test-server: %s" % e, file=sys.stderr, flush=True)
        return kExitUnavailable
    finally:
        for server in servers[:len(threads)]:
            server.shutdown()  # returns once its serve_forever has
        for server in servers:
            server.close_connections()
            server.server_close()  # joins the connection threads
        for t in threads:
            t.join(kServerThreadJoinS)
        if record is not None:
            record.close()
        shutil.rmtree(cert_dir, ignore_errors=True)
        if ready_written:
            try:
                os.remove(args.ready)
            except FileNotFoundError:
                pass
    return kExitOk


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
