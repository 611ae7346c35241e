#!/usr/bin/env python3
"""Tests of the local test web server (dlp-test-server.py), run as a process.

Each test talks to a real server over loopback: HTTPS with the certificate
checked by its SHA-256 fingerprint and by ordinary verification against the
certificate file, plain HTTP with Content-Length and chunked bodies, raw
malformed requests, and a stop by the PID from the ready file.
"""

import hashlib
import http.client
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "dlp-test-server.py")
kIoTimeoutS = "5"
kClientTimeoutS = 10
kStopWaitS = 20


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Server:
    """One server process in its own temporary directory."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="dlp-test-server-test-")
        self.ready_path = os.path.join(self.dir.name, "ready.json")
        self.record_path = os.path.join(self.dir.name, "requests.jsonl")
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--ready", self.ready_path,
             "--record", self.record_path, "--io-timeout", kIoTimeoutS],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The server prints its ready line once both ports listen; an empty
        # read means it exited.
        line = self.process.stdout.readline()
        if not line:
            self.process.wait()
            raise AssertionError("server did not start: "
                                 + self.process.stderr.read())
        self.info = json.loads(line)
        with open(self.ready_path, encoding="utf-8") as f:
            self.ready = json.load(f)

    def records(self):
        with open(self.record_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def record(self, seq):
        found = [r for r in self.records() if r["seq"] == seq]
        if len(found) != 1:
            raise AssertionError("expected one record with seq %d, got %r"
                                 % (seq, found))
        return found[0]

    def stop(self, signum=signal.SIGTERM):
        """Stops the server by the PID it wrote; returns (exit code, stderr)."""
        if self.process.poll() is None:
            os.kill(self.ready["pid"], signum)
        try:
            code = self.process.wait(kStopWaitS)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        errors = "" if self.process.stderr.closed else self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return code, errors

    def close(self):
        self.stop()
        self.dir.cleanup()


def pinned_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # checked by fingerprint after the handshake
    return ctx


def raw_exchange(port, data, half_close=False):
    """Sends raw bytes, returns every byte the server sent before closing."""
    with socket.create_connection(("127.0.0.1", port), kClientTimeoutS) as s:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        received = b""
        while True:
            part = s.recv(65536)
            if not part:
                return received
            received += part


class RequestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.https_port = cls.server.ready["https_port"]
        cls.http_port = cls.server.ready["http_port"]

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def check_echo(self, response, method, path, body):
        self.assertEqual(response.status, 200)
        echo = json.loads(response.read())
        self.assertEqual(echo["method"], method)
        self.assertEqual(echo["path"], path)
        self.assertEqual(echo["body_bytes"], len(body))
        self.assertEqual(echo["body_sha256"], sha256(body))
        return echo["seq"]

    def check_record(self, seq, scheme, method, path, body, chunked=False):
        r = self.server.record(seq)
        port = self.https_port if scheme == "https" else self.http_port
        self.assertEqual((r["scheme"], r["port"], r["method"], r["path"]),
                         (scheme, port, method, path))
        self.assertEqual(r["version"], "HTTP/1.1")
        self.assertEqual(r["status"], 200)
        self.assertNotIn("error", r)
        self.assertEqual(r["chunked"], chunked)
        self.assertEqual(r["body_bytes"], len(body))
        self.assertEqual(r["body_sha256"], sha256(body))
        return dict((k.lower(), v) for k, v in r["headers"])

    def test_ready_file_and_line_agree(self):
        info = self.server.info
        self.assertEqual(info, self.server.ready)
        self.assertEqual(info["pid"], self.server.process.pid)
        self.assertEqual(info["host"], "127.0.0.1")
        self.assertNotEqual(info["https_port"], info["http_port"])
        self.assertRegex(info["cert_sha256"], r"^[0-9a-f]{64}$")

    def test_https_get_and_post_on_one_pinned_connection(self):
        conn = http.client.HTTPSConnection("127.0.0.1", self.https_port,
                                           timeout=kClientTimeoutS,
                                           context=pinned_context())
        try:
            conn.connect()
            der = conn.sock.getpeercert(binary_form=True)
            self.assertEqual(sha256(der), self.server.ready["cert_sha256"])
            tls_socket = conn.sock

            conn.request("GET", "/page?x=1", headers={"X-Probe": "one"})
            get_seq = self.check_echo(conn.getresponse(), "GET", "/page?x=1", b"")

            body = b"card=4111111111111111&" + os.urandom(100 * 1024)
            conn.request("POST", "/form", body=body,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            post_seq = self.check_echo(conn.getresponse(), "POST", "/form", body)
            self.assertIs(conn.sock, tls_socket, "keep-alive connection was replaced")
        finally:
            conn.close()

        headers = self.check_record(get_seq, "https", "GET", "/page?x=1", b"")
        self.assertEqual(headers["x-probe"], "one")
        headers = self.check_record(post_seq, "https", "POST", "/form", body)
        self.assertEqual(headers["content-length"], str(len(body)))
        self.assertEqual(headers["content-type"], "application/x-www-form-urlencoded")
        self.assertLess(get_seq, post_seq)

    def test_certificate_verifies_for_ip_and_localhost(self):
        ctx = ssl.create_default_context(cafile=self.server.ready["cert_file"])
        body = b'{"aws_key": "AKIAIOSFODNN7EXAMPLE"}'
        req = urllib.request.Request(
            "https://127.0.0.1:%d/api" % self.https_port, data=body,
            headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=kClientTimeoutS, context=ctx) as resp:
            seq = self.check_echo(resp, "POST", "/api", body)
        self.check_record(seq, "https", "POST", "/api", body)

        conn = http.client.HTTPSConnection("localhost", self.https_port,
                                           timeout=kClientTimeoutS, context=ctx)
        try:
            conn.request("GET", "/by-name")
            self.check_echo(conn.getresponse(), "GET", "/by-name", b"")
        finally:
            conn.close()

    def test_http_content_length_and_chunked_bodies(self):
        body = os.urandom(300 * 1024)
        req = urllib.request.Request("http://127.0.0.1:%d/upload" % self.http_port,
                                     data=body, method="PUT")
        with urllib.request.urlopen(req, timeout=kClientTimeoutS) as resp:
            seq = self.check_echo(resp, "PUT", "/upload", body)
        self.check_record(seq, "http", "PUT", "/upload", body)

        pieces = [body[:1], body[1:70000], b"", body[70000:]]
        conn = http.client.HTTPConnection("127.0.0.1", self.http_port,
                                          timeout=kClientTimeoutS)
        try:
            conn.request("POST", "/chunked", body=iter(pieces), encode_chunked=True)
            seq = self.check_echo(conn.getresponse(), "POST", "/chunked", body)
        finally:
            conn.close()
        headers = self.check_record(seq, "http", "POST", "/chunked", body, chunked=True)
        self.assertEqual(headers["transfer-encoding"], "chunked")

        # Chunk extensions and trailers are read and passed over.
        raw = (b"POST /ext HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
               b"Connection: close\r\n\r\n"
               b"3;name=value\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n")
        reply = raw_exchange(self.http_port, raw)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply)
        echo = json.loads(reply.split(b"\r\n\r\n", 1)[1])
        self.check_record(echo["seq"], "http", "POST", "/ext", b"abcde", chunked=True)

    def test_refuses_bad_requests_records_them_and_keeps_serving(self):
        cases = [
            # (request bytes, status)
            (b"GARBAGE\r\n\r\n", 400),
            (b"GET / HTTP/1.1 extra\r\n\r\n", 400),
            (b"G@T / HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505),
            (b"POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400),
            (b"POST /b HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400),
            (b"POST /c HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400),
            (b"POST /d HTTP/1.1\r\nContent-Length: 5\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400),
            (b"POST /e HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501),
            (b"POST /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400),
            (b"POST /g HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"3\r\nabcdef\r\n0\r\n\r\n", 400),
            (b"POST /h HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\r\n", 400),
        ]
        for raw, status in cases:
            request_line = raw.split(b"\r\n", 1)[0].decode("ascii")
            with self.subTest(request_line=request_line):
                reply = raw_exchange(self.http_port, raw)
                self.assertTrue(reply.startswith(b"HTTP/1.1 %d " % status), reply)
                self.assertIn(b"\r\nConnection: close\r\n", reply)
                found = [r for r in self.server.records()
                         if r.get("request_line") == request_line]
                self.assertEqual(len(found), 1, found)
                self.assertEqual(found[0]["status"], status)
                self.assertTrue(found[0]["error"])
                self.assertIsNone(found[0]["body_sha256"])

        # A body that breaks off: recorded with what arrived, no answer.
        reply = raw_exchange(self.http_port,
                             b"POST /short HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
                             half_close=True)
        self.assertEqual(reply, b"")
        found = [r for r in self.server.records() if r["path"] == "/short"]
        self.assertEqual(len(found), 1, found)
        self.assertEqual((found[0]["status"], found[0]["body_bytes"],
                          found[0]["body_sha256"]), (400, 3, None))

        # Plain text on the TLS port fails the handshake; nothing is recorded.
        before = len(self.server.records())
        try:
            raw_exchange(self.https_port, b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        except ConnectionResetError:
            pass  # the server closed with the rest of the bytes unread
        self.assertEqual(len(self.server.records()), before)

        # Both ports still answer.
        with urllib.request.urlopen("http://127.0.0.1:%d/alive" % self.http_port,
                                    timeout=kClientTimeoutS) as resp:
            self.check_echo(resp, "GET", "/alive", b"")
        conn = http.client.HTTPSConnection("127.0.0.1", self.https_port,
                                           timeout=kClientTimeoutS,
                                           context=pinned_context())
        try:
            conn.request("GET", "/alive")
            self.check_echo(conn.getresponse(), "GET", "/alive", b"")
        finally:
            conn.close()
        self.assertIsNone(self.server.process.poll())


class StopTest(unittest.TestCase):
    def test_stops_cleanly_on_signal_with_a_connection_open(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                server = Server()
                try:
                    cert_dir = os.path.dirname(server.ready["cert_file"])
                    self.assertTrue(os.path.isfile(server.ready["cert_file"]))
                    # An idle keep-alive connection that stop has to close.
                    conn = http.client.HTTPConnection(
                        "127.0.0.1", server.ready["http_port"],
                        timeout=kClientTimeoutS)
                    conn.request("GET", "/before-stop")
                    response = conn.getresponse()
                    self.assertEqual(response.status, 200)
                    response.read()

                    self.assertEqual(server.stop(signum), (0, ""))
                    self.assertEqual(conn.sock.recv(1), b"")
                    conn.close()
                    self.assertFalse(os.path.exists(server.ready_path))
                    self.assertFalse(os.path.exists(cert_dir))
                    records = server.records()
                    self.assertEqual([r["path"] for r in records], ["/before-stop"])
                finally:
                    server.close()


class StartFailureTest(unittest.TestCase):
    def run_server(self, *extra):
        with tempfile.TemporaryDirectory(prefix="dlp-test-server-test-") as d:
            record = os.path.join(d, "requests.jsonl")
            done = subprocess.run(
                [sys.executable, SERVER, "--ready", os.path.join(d, "ready.json"),
                 "--record", record] + list(extra),
                capture_output=True, text=True, timeout=kStopWaitS)
            return done, os.listdir(d)

    def test_a_taken_port_is_named_and_leaves_no_file(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            done, left = self.run_server("--http-port", str(port))
        self.assertEqual(done.returncode, 4, done.stderr)
        self.assertIn("cannot listen on 127.0.0.1:%d for http" % port, done.stderr)
        self.assertIn("the port is taken", done.stderr)
        self.assertEqual(done.stderr.count("dlp-test-server:"), 1, done.stderr)
        self.assertEqual(left, [])  # no empty record file, no ready file

    def test_help_and_usage_codes(self):
        done, _ = self.run_server("--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("\nExit codes", done.stdout)
        done, _ = self.run_server("--io-timeout", "0")
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    unittest.main()
