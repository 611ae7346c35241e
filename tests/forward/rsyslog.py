"""A real rsyslog for the forwarding tests and the forwarding benchmark.

Debian's rsyslogd in the foreground on loopback, on a port chosen free at
run time, with a configuration, pid file and work folder of its own in the
given folder: one imtcp input and file outputs whose templates write
  messages.log  the message part exactly, one per line
  meta.log      app-name, procid, msgid and the structured data
  raw.log       the whole received message
Stopped by the pid of its pid file, never by name.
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
global(workDirectory="{work}" maxMessageSize="256k")
module(load="imtcp")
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


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Rsyslog:
    def __init__(self, directory, port=None):
        self.dir = directory
        self.port = port or free_port()
        self.work = os.path.join(directory, "work")
        self.config = os.path.join(directory, "rsyslog.conf")
        self.pid_file = os.path.join(directory, "rsyslog.pid")
        self.process = None
        os.makedirs(self.work, exist_ok=True)
        with open(self.config, "w") as f:
            f.write(CONFIG.format(work=self.work, dir=directory, port=self.port))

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
