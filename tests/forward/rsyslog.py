"""A real rsyslog for the forwarding tests and the forwarding benchmark.

Debian's rsyslogd in the foreground on loopback, on a port chosen free at
run time, with a configuration, pid file and work folder of its own in the
given folder: one imtcp input and file outputs whose templates write
  messages.log  the message part exactly, one per line
  meta.log      app-name, procid, msgid and the structured data
  raw.log       the whole received message
Stopped by the pid of its pid file, never by name.

With tls=True the input takes TLS (RFC 5425) through rsyslog's GnuTLS
driver, anonymous mode (it authenticates no client), with a self-signed
certificate made here by openssl (cert.pem, key.pem); fingerprint() is the
SHA-256 of that certificate as openssl prints it, the agent's pin.
"""

import os
import signal
import socket
import subprocess
import time

RSYSLOGD = "/usr/sbin/rsyslogd"
kStartS = 20
kStopS = 20

CONFIG = """\
global(workDirectory="{work}" maxMessageSize="256k"{tls_files})
module(load="imtcp"{tls_driver})
template(name="exact" type="string" string="%msg%\\n")
template(name="meta" type="string" string="%app-name% %procid% %msgid% %structured-data%\\n")
template(name="raw" type="string" string="%rawmsg%\\n")
ruleset(name="dlp") {{
  action(type="omfile" file="{dir}/messages.log" template="exact")
  action(type="omfile" file="{dir}/meta.log" template="meta")
  action(type="omfile" file="{dir}/raw.log" template="raw")
}}
input(type="imtcp" address="127.0.0.1" port="{port}" ruleset="dlp")
"""


TLS_FILES = ('\n       defaultNetstreamDriverCertFile="{dir}/cert.pem"'
             '\n       defaultNetstreamDriverKeyFile="{dir}/key.pem"')
TLS_DRIVER = ('\n       streamDriver.name="gtls" streamDriver.mode="1"'
              ' streamDriver.authMode="anon"')


def make_certificate(directory, name="cert"):
    """A self-signed RSA certificate for 127.0.0.1 (NAME.pem, key in
    key.pem when NAME is cert, else NAME-key.pem); its SHA-256 as openssl
    prints it ("AB:CD:...")."""
    cert = os.path.join(directory, name + ".pem")
    key = os.path.join(directory, "key.pem" if name == "cert" else name + "-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Rsyslog:
    def __init__(self, directory, port=None, tls=False):
        self.dir = directory
        self.port = port or free_port()
        self.work = os.path.join(directory, "work")
        self.config = os.path.join(directory, "rsyslog.conf")
        self.pid_file = os.path.join(directory, "rsyslog.pid")
        self.process = None
        self.tls = tls
        os.makedirs(self.work, exist_ok=True)
        self._fingerprint = make_certificate(directory) if tls else None
        with open(self.config, "w") as f:
            f.write(CONFIG.format(work=self.work, dir=directory, port=self.port,
                                  tls_files=TLS_FILES.format(dir=directory) if tls else "",
                                  tls_driver=TLS_DRIVER if tls else ""))

    def fingerprint(self):
        return self._fingerprint

    def target(self):
        return "%s://127.0.0.1:%d" % ("tls" if self.tls else "tcp", self.port)

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self):
        if os.path.exists(self.pid_file):
            os.unlink(self.pid_file)
        out = open(self.path("rsyslogd.out"), "ab")
        self.process = subprocess.Popen(
            [RSYSLOGD, "-n", "-f", self.config, "-i", self.pid_file],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        end = time.monotonic() + kStartS
        while time.monotonic() < end:
            if self.process.poll() is not None:
                raise RuntimeError("rsyslogd exited with %d: %s" % (
                    self.process.returncode, open(self.path("rsyslogd.out")).read()))
            if os.path.exists(self.pid_file) and self._listening():
                return
            time.sleep(0.05)
        raise RuntimeError("rsyslogd did not listen on port %d within %d s" % (self.port, kStartS))

    def _listening(self):
        # Probes with a connection that sends nothing: an empty session.
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def pid(self):
        with open(self.pid_file) as f:
            return int(f.read().strip())

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        try:
            os.kill(self.pid(), signal.SIGTERM)
        except (OSError, ValueError):
            os.kill(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(kStopS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    def lines(self, name="messages.log"):
        try:
            with open(self.path(name), "rb") as f:
                return f.read().split(b"\n")[:-1]
        except FileNotFoundError:
            return []
