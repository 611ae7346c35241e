#!/usr/bin/env python3
"""Decision forwarding end to end: dlp-agent.exe under Wine with --forward to a
real rsyslog (or a collector that never reads), dlp-browser.exe with the real
component sending the requests.

  forward_rsyslog_test.py BUILD_DIR CASE
  CASE: order      every decision arrives exactly once, in order, byte for byte
                   the local line, with app-name and structured data; no secret
                   of the requests in anything forwarded
        restart    rsyslog stopped during 1,000 requests and started again:
                   all 1,000 arrive
        stalled    a collector that accepts and never reads: the scans finish
                   while it has read nothing and the agent holds back more than
                   the sockets can buffer; then it reads, and all arrive
        tls        as order, over TLS to rsyslog's GnuTLS input with a self-made
                   certificate, pinned by its SHA-256
        tls-restart  as restart, over TLS (the session dropped and made again)
        tls-pin    the same collector with a wrong pin: nothing arrives, the
                   log says so once with the fingerprint seen; the agent
                   restarted with the right pin: every decision arrives, once,
                   in order

The agent binds the fixed pipe names, in the build's prefix under the suite's
wineserver: CTest runs this under the fixed_pipe_names lock. Every process is
stopped by its own id (the agent and the browser by their process group).
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from rsyslog import Rsyslog, make_certificate  # noqa: E402

WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
kAgentStartS = 60
kAgentStopS = 30
kArriveS = 90
kBrowserS = 600

CARD = "4111 1111 1111 1111"
TOKEN = "ghp_" + "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"


class Failure(Exception):
    pass


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def request_lines(count, secrets):
    """A dlp-browser script: plain posts, and (with secrets) every third one a
    card number in body and URL, every seventh a GitHub token in the body."""
    out = []
    for i in range(count):
        body = "note %d" % i
        url = "https://shop.test/form?n=%d" % i
        if secrets and i % 3 == 0:
            body = "card %s" % CARD
            url += "&card=" + CARD.replace(" ", "")
        elif secrets and i % 7 == 0:
            body = "token " + TOKEN
        out.append('--header "Content-Type: text/plain" --body "%s" POST %s' % (body, url))
    return out


class Agent:
    def __init__(self, build, work, forward, pin=None):
        self.build = build
        self.prefix = os.path.join(build, "wineprefix")
        self.work = work
        self.decisions = os.path.join(work, "decisions.jsonl")
        self.log = os.path.join(work, "agent.log")
        self.spool = os.path.join(work, "spool")
        content = os.path.join(work, "content")
        os.makedirs(content, exist_ok=True)
        command = [WINE_RUN, self.prefix, os.path.join(build, "bin", "dlp-agent.exe"),
                   "--content-dir", wine_path(content), "--decisions", wine_path(self.decisions),
                   "--log", wine_path(self.log), "--forward", forward,
                   "--forward-spool", wine_path(self.spool)]
        if pin is not None:
            command += ["--forward-pin", pin]
        # An agent started again in the same folder appends to the same log.
        self.starts_before = self.log_text().count("\tAgent started\t")
        out = open(os.path.join(work, "agent.out"), "ab")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        out.close()
        self._wait_started()

    def _wait_started(self):
        end = time.monotonic() + kAgentStartS
        while time.monotonic() < end:
            if self.log_text().count("\tAgent started\t") > self.starts_before:
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise Failure("dlp-agent did not start (exit %r): %s" % (
            self.process.poll(), open(os.path.join(self.work, "agent.out")).read()))

    def log_text(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def decision_lines(self):
        try:
            with open(self.decisions, "rb") as f:
                return f.read().split(b"\n")[:-1]
        except FileNotFoundError:
            return []

    def stop(self):
        """Ctrl+C (Wine makes SIGINT a console control event): the agent stops
        as on Windows. Returns its exit code."""
        if self.process.poll() is not None:
            return self.process.returncode
        os.killpg(self.process.pid, signal.SIGINT)
        try:
            return self.process.wait(kAgentStopS)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            raise Failure("dlp-agent did not stop on Ctrl+C within %d s" % kAgentStopS)


class Browser:
    """dlp-browser.exe --script with the real component, in its own group."""

    def __init__(self, build, work, lines):
        script = os.path.join(work, "requests.txt")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.count = len(lines)
        bin_dir = os.path.join(build, "bin")
        command = [WINE_RUN, os.path.join(build, "wineprefix"),
                   os.path.join(bin_dir, "dlp-browser.exe"),
                   "--module", wine_path(os.path.join(bin_dir, "dlpfirefox.dll")),
                   "--script", wine_path(script)]
        self.out = open(os.path.join(work, "browser.out"), "wb+")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.out,
                                        stderr=subprocess.PIPE, start_new_session=True)

    def wait(self):
        try:
            _, err = self.process.communicate(timeout=kBrowserS)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.communicate()
            raise Failure("dlp-browser did not finish within %d s" % kBrowserS)
        if self.process.returncode != 0:
            raise Failure("dlp-browser exited with %d: %s" % (self.process.returncode,
                                                               err.decode(errors="replace")))
        self.out.seek(0)
        outcomes = [json.loads(l) for l in self.out.read().splitlines() if l.strip()]
        if len(outcomes) != self.count:
            raise Failure("dlp-browser reported %d of %d requests" % (len(outcomes), self.count))
        return outcomes

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.communicate()


def wait_for(what, predicate, seconds=kArriveS):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.1)
    raise Failure("%s not within %d s" % (what, seconds))


def check_structured_data(local, meta):
    """app-name, msgid and the structured data agree with each local line."""
    pattern = re.compile(rb'^dlp-agent \d+ decision \[dlp@32473 verdict="([a-z]+)"((?: rule="[^"]*")*)\]$')
    for line, m in zip(local, meta):
        match = pattern.match(m)
        if not match:
            raise Failure("unexpected header or structured data: %r" % m)
        decision = json.loads(line)
        if match.group(1).decode() != decision["verdict"]:
            raise Failure("verdict %r for the line %r" % (match.group(1), line))
        rules = re.findall(rb'rule="([^"]*)"', match.group(2))
        if [r.decode() for r in rules] != [r["id"] for r in decision.get("rules", [])]:
            raise Failure("rules %r for the line %r" % (rules, line))


def check_no_secret(texts):
    for name, data in texts:
        for secret in (CARD, CARD.replace(" ", ""), TOKEN):
            if secret.encode() in data:
                raise Failure("a secret (%s...) is in %s" % (secret[:6], name))


def check_all_arrived_once(agent, rsyslog, expected):
    """Once the decisions file has `expected` lines and rsyslog as many, stops
    the agent; then rsyslog holds exactly the decisions file's lines, in its
    order, and the structured data agrees with them."""
    wait_for("%d decisions at rsyslog" % expected,
             lambda: len(rsyslog.lines()) >= len(agent.decision_lines()) >= expected)
    code = agent.stop()
    if code != 0:
        raise Failure("dlp-agent exited with %d" % code)
    local = agent.decision_lines()
    time.sleep(0.5)  # anything sent twice would show by now
    received = rsyslog.lines()
    if received != local:
        raise Failure("rsyslog received %d lines, the decisions file has %d; first difference "
                      "at %d" % (len(received), len(local),
                                 next((i for i, (a, b) in enumerate(zip(received, local))
                                       if a != b), min(len(received), len(local)))))
    check_structured_data(local, rsyslog.lines("meta.log"))
    return local


def pin_of(fingerprint):
    """openssl's "AB:CD:..." as the agent logs a fingerprint: plain lower-case hex."""
    return fingerprint.replace(":", "").lower()


def case_order(build, work, tls=False):
    rsyslog = Rsyslog(os.path.join(work, "rsyslog"), tls=tls)
    rsyslog.start()
    agent = None
    try:
        agent = Agent(build, os.path.join(work, "agent"), rsyslog.target(),
                      rsyslog.fingerprint() if tls else None)
        outcomes = Browser(build, work, request_lines(120, secrets=True)).wait()
        blocked = sum(1 for o in outcomes if o.get("cancelled") is not None)
        local = check_all_arrived_once(agent, rsyslog, 120)
        check_no_secret([("the forwarded messages", b"\n".join(rsyslog.lines("raw.log"))),
                         ("the decisions file", b"\n".join(local))])
        verdicts = [json.loads(l)["verdict"] for l in local]
        if verdicts.count("block") < 40:
            raise Failure("only %d blocks among the decisions: the secrets were not found"
                          % verdicts.count("block"))
        if tls and "connected to %s" % rsyslog.target() not in agent.log_text():
            raise Failure("the agent's log does not show the TLS connection")
        print("%s: %d decisions (%d blocked by the browser's count) arrived once each, in "
              "order, byte for byte; no secret forwarded" % ("tls" if tls else "order",
                                                             len(local), blocked))
    finally:
        if agent:
            agent.stop()
        rsyslog.stop()


def case_tls(build, work):
    case_order(build, work, tls=True)


def case_tls_restart(build, work):
    case_restart(build, work, tls=True)


def case_tls_pin(build, work):
    """A wrong pin is a collector that is down: the lines wait in the spool."""
    rsyslog = Rsyslog(os.path.join(work, "rsyslog"), tls=True)
    rsyslog.start()
    wrong = make_certificate(rsyslog.dir, "other")
    agent_dir = os.path.join(work, "agent")
    agent = None
    try:
        agent = Agent(build, agent_dir, rsyslog.target(), wrong)
        Browser(build, work, request_lines(60, secrets=True)).wait()
        wait_for("60 decisions", lambda: len(agent.decision_lines()) >= 60)
        # The first connect fails at once; the back-off doubles from 250 ms,
        # so these seconds hold several more attempts.
        refusal = "not the pinned one: its SHA-256 is %s, the pin %s" % (
            pin_of(rsyslog.fingerprint()), pin_of(wrong))
        wait_for("the pin refused in the log", lambda: refusal in agent.log_text())
        time.sleep(5)
        if rsyslog.lines():
            raise Failure("%d lines reached rsyslog through a wrong pin" % len(rsyslog.lines()))
        if agent.log_text().count(refusal) != 1:
            raise Failure("the refused pin is logged %d times, not once"
                          % agent.log_text().count(refusal))
        code = agent.stop()
        if code != 0:
            raise Failure("dlp-agent exited with %d" % code)
        if rsyslog.lines():
            raise Failure("lines reached rsyslog at the stop through a wrong pin")
        waiting = len(agent.decision_lines())
        agent = Agent(build, agent_dir, rsyslog.target(), rsyslog.fingerprint())
        Browser(build, work, request_lines(20, secrets=False)).wait()
        local = check_all_arrived_once(agent, rsyslog, waiting + 20)
        if len(local) != waiting + 20:
            raise Failure("the decisions file has %d lines, not %d" % (len(local), waiting + 20))
        print("tls-pin: a wrong pin delivered none of %d decisions and logged the refusal once; "
              "restarted with the right pin, all %d arrived once, in order" % (waiting, len(local)))
    finally:
        if agent:
            agent.stop()
        rsyslog.stop()


def case_restart(build, work, tls=False):
    rsyslog = Rsyslog(os.path.join(work, "rsyslog"), tls=tls)
    rsyslog.start()
    agent = None
    browser = None
    try:
        agent = Agent(build, os.path.join(work, "agent"), rsyslog.target(),
                      rsyslog.fingerprint() if tls else None)
        browser = Browser(build, work, request_lines(1000, secrets=False))
        wait_for("150 decisions", lambda: len(agent.decision_lines()) >= 150, kBrowserS)
        rsyslog.stop()
        stopped_at = len(agent.decision_lines())
        wait_for("300 more decisions while rsyslog is down",
                 lambda: len(agent.decision_lines()) >= min(stopped_at + 300, 1000)
                 or browser.process.poll() is not None, kBrowserS)
        restarted_at = len(agent.decision_lines())
        rsyslog.start()
        browser.wait()
        wait_for("all 1,000 distinct decisions at rsyslog",
                 lambda: len(set(rsyslog.lines())) >= 1000)
        code = agent.stop()
        if code != 0:
            raise Failure("dlp-agent exited with %d" % code)
        local = agent.decision_lines()
        received = rsyslog.lines()
        if len(local) != 1000:
            raise Failure("the decisions file has %d lines" % len(local))
        missing = set(local) - set(received)
        if missing:
            raise Failure("%d decisions never arrived" % len(missing))
        foreign = set(received) - set(local)
        if foreign:
            raise Failure("%d lines arrived that the decisions file does not have" % len(foreign))
        # In order: the first arrival of each line follows the file's order.
        first = []
        seen = set()
        for line in received:
            if line not in seen:
                seen.add(line)
                first.append(line)
        if first != local:
            raise Failure("the decisions arrived out of order")
        if "connection to %s lost" % rsyslog.target() not in agent.log_text():
            raise Failure("the agent's log does not show the lost connection")
        print("%s: rsyslog stopped after decision %d, started again after %d; all 1000 "
              "arrived in order (%d sent twice around the stop)" % (
                  "tls-restart" if tls else "restart", stopped_at, restarted_at,
                  len(received) - len(local)))
    finally:
        if browser:
            browser.kill()
        if agent:
            agent.stop()
        rsyslog.stop()


class StalledCollector:
    """Accepts one connection with a small receive window and reads nothing
    until told to; then reads everything until the peer closes."""

    kReceiveBuffer = 4096

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.kReceiveBuffer)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.received = bytearray()
        self.read_now = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(kAgentStartS + kBrowserS)
        try:
            self.connection, _ = self.listener.accept()
        except OSError:
            return
        self.read_now.wait()
        self.connection.settimeout(kArriveS)
        try:
            while True:
                chunk = self.connection.recv(65536)
                if not chunk:
                    break
                self.received += chunk
        except OSError:
            pass

    def queued_bytes(self):
        import fcntl
        import termios
        import struct
        value = fcntl.ioctl(self.connection.fileno(), termios.FIONREAD, b"\0\0\0\0")
        return struct.unpack("i", value)[0]

    def close(self):
        self.read_now.set()
        self.listener.close()
        self.thread.join(kArriveS)
        if self.connection:
            self.connection.close()


def parse_frames(data):
    messages = []
    at = 0
    while at < len(data):
        space = data.index(b" ", at)
        length = int(data[at:space])
        messages.append(bytes(data[space + 1:space + 1 + length]))
        at = space + 1 + length
    return messages


def case_stalled(build, work):
    collector = StalledCollector()
    agent = None
    try:
        agent = Agent(build, os.path.join(work, "agent"), "tcp://127.0.0.1:%d" % collector.port)
        outcomes = Browser(build, work, request_lines(1000, secrets=False)).wait()
        local = agent.decision_lines()
        if len(local) != 1000 or any(o.get("cancelled") is not None for o in outcomes):
            raise Failure("the scans did not all finish as allowed: %d decisions" % len(local))
        if collector.connection is None:
            raise Failure("the agent never connected to the collector")
        # Still nothing read. What the collector's socket holds plus what both
        # kernels can buffer for the agent is far less than the frames of 1,000
        # decisions: the sender was held back while every scan finished.
        queued = collector.queued_bytes()
        frame_bytes = sum(len(l) + 100 for l in local)
        sender_buffers = 4 * 64 * 1024
        if frame_bytes <= queued + sender_buffers:
            raise Failure("the test forwards too little to stall the sender (%d bytes)"
                          % frame_bytes)
        if len(collector.received) != 0:
            raise Failure("the collector read something before it was told to")
        collector.read_now.set()
        wait_for("all 1,000 decisions at the reading collector",
                 lambda: len(parse_frames(collector.received)) >= 1000
                 if collector.received.endswith(b"}") else False)
        code = agent.stop()
        if code != 0:
            raise Failure("dlp-agent exited with %d" % code)
        collector.thread.join(kArriveS)
        messages = parse_frames(collector.received)
        lines = [m[m.index(b"] ") + 2:] for m in messages]
        if lines != local:
            raise Failure("the collector got %d messages for %d decisions, or out of order"
                          % (len(lines), len(local)))
        print("stalled: 1000 scans finished while the collector had read nothing (%d bytes "
              "queued at it, %d bytes of frames); then all 1000 arrived in order"
              % (queued, frame_bytes))
    finally:
        if agent:
            agent.stop()
        collector.close()


def main():
    cases = {"order": case_order, "restart": case_restart, "stalled": case_stalled,
             "tls": case_tls, "tls-restart": case_tls_restart, "tls-pin": case_tls_pin}
    if len(sys.argv) != 3 or sys.argv[2] not in cases:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="dlp-forward-%s-" % sys.argv[2])
    try:
        cases[sys.argv[2]](build, work)
    except Failure as e:
        print("forward_rsyslog_test %s: FAILED: %s (files kept in %s)" % (sys.argv[2], e, work),
              file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
