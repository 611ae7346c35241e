#!/usr/bin/env python3
"""dlp-browser --network winhttp against the local test web server.

The web server (tests/web/dlp-test-server.py) runs as a Linux process of its
own on loopback ports; dlp-browser.exe runs under Wine through
scripts/wine-run in the build's prefix. Each test checks both ends: the
host's JSON lines and the server's record of what arrived. The server is
stopped by the PID from its ready file only.

Environment (set by CTest): DLP_BIN (the build's bin folder), DLP_WINE_RUN
(scripts/wine-run), DLP_WINE_PREFIX (the build's Wine prefix).
"""

import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "web", "dlp-test-server.py")
kHostTimeoutS = 60
kServerStartS = 30
kServerStopS = 20
kUploadBytes = 1 << 20  # sixteen of the network's 64 KiB pieces
kWrongPin = "00" * 32


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def wine_path(path):
    """A Linux path as the Windows program sees it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WebServer:
    """One dlp-test-server process in a private directory."""

    def __init__(self, directory):
        ready = os.path.join(directory, "ready.json")
        self.record_path = os.path.join(directory, "requests.jsonl")
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--ready", ready, "--record", self.record_path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The server prints its ready object once both ports listen (the same
        # object as the ready file); an empty read means it exited.
        line = self.process.stdout.readline()
        if not line:
            self.process.wait(kServerStartS)
            raise AssertionError("web server did not start: " + self.process.stderr.read())
        self.info = json.loads(line)

    def url(self, scheme, path):
        port = self.info["https_port" if scheme == "https" else "http_port"]
        return "%s://127.0.0.1:%d%s" % (scheme, port, path)

    def records(self, path=None):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, encoding="utf-8") as f:
            found = [json.loads(line) for line in f]
        return [r for r in found if path is None or r["path"] == path]

    def stop(self):
        """Stops the server by its own PID; returns its exit code."""
        if self.process.poll() is None:
            os.kill(self.info["pid"], signal.SIGTERM)
        try:
            return self.process.wait(kServerStopS)
        finally:
            if self.process.poll() is None:
                self.process.kill()  # this Popen's own child, by its handle
                self.process.wait()
            self.process.stdout.close()
            self.process.stderr.close()


def run_host(args):
    """Runs dlp-browser.exe under Wine; returns (exit code, JSON lines, stderr)."""
    command = [os.environ["DLP_WINE_RUN"], os.environ["DLP_WINE_PREFIX"],
               os.path.join(os.environ["DLP_BIN"], "dlp-browser.exe")] + args
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=kHostTimeoutS)
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    return done.returncode, lines, done.stderr


def echo_bytes(record):
    """The size of the body the server answers a request with (its echo)."""
    return len(json.dumps({
        "seq": record["seq"], "method": record["method"], "path": record["path"],
        "body_bytes": record["body_bytes"], "body_sha256": record["body_sha256"],
    }).encode("ascii")) + 1


class WinHttpNetworkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="dlp-winhttp-test-")
        cls.server = WebServer(cls.dir.name)
        cls.pin = cls.server.info["cert_sha256"]

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        cls.dir.cleanup()
        if code != 0:
            raise AssertionError("web server exited with %r" % code)

    def host(self, *args, pin=True):
        options = ["--network", "winhttp"] + (["--pin", self.pin] if pin else [])
        return run_host(options + list(args))

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def expect_answered(self, line, record):
        self.assertNotIn("error", line)
        self.assertTrue(line["opened"])
        self.assertEqual(line["http_status"], 200)
        self.assertEqual(line["response_bytes"], echo_bytes(record))
        self.assertEqual(line["listener"],
                         ["OnStartRequest", "OnDataAvailable", "OnStopRequest"])

    def test_get_arrives_with_its_path_query_and_headers(self):
        code, lines, err = self.host("--header", "X-Probe: one two", "--header", "Accept: text/html",
                                     "GET", self.server.url("https", "/page?x=1&y=%20z#frag"))
        self.assertEqual(code, 0, err)
        records = self.server.records("/page?x=1&y=%20z")
        self.assertEqual(len(records), 1, self.server.records())
        record = records[0]
        self.assertEqual((record["scheme"], record["method"], record["body_bytes"]),
                         ("https", "GET", 0))
        headers = dict(record["headers"])
        self.assertEqual(headers.get("X-Probe"), "one two")
        self.assertEqual(headers.get("Accept"), "text/html")
        self.assertEqual(len(lines), 1)
        self.expect_answered(lines[0], record)

    def test_upload_bodies_arrive_intact(self):
        upload = os.urandom(kUploadBytes)
        upload_file = self.write("upload.bin", upload)
        form = b"name=Ada&card=4111+1111+1111+1111"
        # Each case: script line, path, the body the server must receive. A
        # Content-Length the page sets is the body's framing, which the
        # network writes itself from the stream's length.
        cases = [
            ("--header 'Content-Type: application/x-www-form-urlencoded' --body '%s' "
             "POST %s" % (form.decode(), self.server.url("https", "/form")), "/form", form),
            ("--body-file '%s' PUT %s" % (wine_path(upload_file),
                                          self.server.url("https", "/upload")),
             "/upload", upload),
            ("--header 'Content-Length: 3' --body 'eleven byte' POST %s"
             % self.server.url("https", "/length"), "/length", b"eleven byte"),
            ("--sync --body 'opened with Open' POST %s" % self.server.url("https", "/sync"),
             "/sync", b"opened with Open"),
            ("--body '' POST %s" % self.server.url("https", "/empty"), "/empty", b""),
        ]
        script = self.write("uploads.txt",
                            "".join(line + "\n" for line, _, _ in cases).encode())
        code, lines, err = self.host("--script", wine_path(script))
        self.assertEqual(code, 0, err)
        self.assertEqual(len(lines), len(cases))
        for (_, path, body), line in zip(cases, lines):
            with self.subTest(path=path):
                records = self.server.records(path)
                self.assertEqual(len(records), 1)
                record = records[0]
                self.assertEqual(record["status"], 200, record)
                self.assertEqual(record["body_bytes"], len(body))
                self.assertEqual(record["body_sha256"], sha256(body))
                self.assertEqual(dict(record["headers"]).get("Content-Length"), str(len(body)))
                self.assertNotIn("error", line)
                self.assertEqual(line["http_status"], 200)
                self.assertEqual(line["response_bytes"], echo_bytes(record))

    def test_a_wrong_pin_is_refused_before_the_body_is_sent(self):
        secret = b"card 4111 1111 1111 1111"
        code, lines, err = run_host(["--network", "winhttp", "--pin", kWrongPin,
                                     "--body", secret.decode(), "POST",
                                     self.server.url("https", "/wrong-pin")])
        self.assertEqual(code, 5, err)  # a request could not be sent
        self.assertEqual(len(lines), 1)
        line = lines[0]
        self.assertIn("certificate pin mismatch before the body was sent", line["error"])
        self.assertIn(self.pin, line["error"])  # the certificate actually presented
        self.assertIsNone(line["http_status"])
        self.assertIsNone(line["response_bytes"])
        self.assertEqual(line["listener"], ["OnStartRequest", "OnStopRequest"])
        # WinHTTP writes the request line and headers with the handshake, so
        # the server may have seen them; never a byte of the body.
        for record in self.server.records("/wrong-pin"):
            self.assertEqual(record["body_bytes"], 0, record)
            self.assertNotEqual(record["status"], 200, record)

    def test_without_a_pin_the_self_made_certificate_is_not_trusted(self):
        code, lines, err = self.host("--body", "x", "POST", self.server.url("https", "/no-pin"),
                                     pin=False)
        self.assertEqual(code, 5, err)  # a request could not be sent
        self.assertEqual(len(lines), 1)
        # Windows reports ERROR_WINHTTP_SECURE_FAILURE (12175) with the
        # certificate's faults; Wine 8 finds the untrusted root (12045 in its
        # trace) but reports ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157) and
        # sends no secure-failure notification.
        self.assertRegex(lines[0]["error"], r"WinHttpSendRequest failed: .*\((12175|12157)\)")
        self.assertIsNone(lines[0]["http_status"])
        self.assertEqual(self.server.records("/no-pin"), [])  # nothing was sent

    def test_plain_http_is_sent_and_the_pin_does_not_apply_to_it(self):
        body = b'{"note": "plain http"}'
        code, lines, err = self.host("--header", "Content-Type: application/json", "--body",
                                     body.decode(), "POST", self.server.url("http", "/plain"))
        self.assertEqual(code, 0, err)
        records = self.server.records("/plain")
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["scheme"], "http")
        self.assertEqual(records[0]["body_sha256"], sha256(body))
        self.expect_answered(lines[0], records[0])

    def test_a_blocked_request_never_reaches_the_network(self):
        # The host's test component wraps https and cancels requests that
        # carry X-Test-Block before they are opened.
        component = wine_path(os.path.join(os.environ["DLP_BIN"], "host_test_component.dll"))
        script = self.write("blocked.txt", (
            "--header 'X-Test-Block: 1' --body secret POST %s\n"
            "--body allowed POST %s\n" % (self.server.url("https", "/blocked"),
                                          self.server.url("https", "/allowed"))).encode())
        code, lines, err = self.host("--module", component, "--script", wine_path(script))
        self.assertEqual(code, 0, err)
        self.assertEqual(len(lines), 2)
        blocked, allowed = lines
        self.assertTrue(blocked["wrapped"])
        self.assertFalse(blocked["opened"])
        self.assertEqual(blocked["cancelled"], 0x80004004)
        self.assertIsNone(blocked["http_status"])
        self.assertIsNone(blocked["response_bytes"])
        self.assertEqual(self.server.records("/blocked"), [])
        records = self.server.records("/allowed")
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["body_sha256"], sha256(b"allowed"))
        self.assertTrue(allowed["wrapped"])
        self.assertEqual(allowed["listener_request"], "host")
        self.expect_answered(allowed, records[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
