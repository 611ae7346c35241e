#!/usr/bin/env python3
"""The demo's scenario: real HTTPS traffic through the component, judged.

Starts the local test web server and dlp-agent (under Wine, with a policy),
runs dlp-browser --network winhttp with the component module on a built-in
list of requests, runs the same list once more without the module, and
prints one table: what each request was, the verdict, the rule that fired
(from the agent's decisions file), what the web server received, and the time
the scan added. Optionally measures the time the scan adds to an HTTPS POST
against the body size and draws it with scripts/plot-scan-overhead.

Every process it starts is stopped by its own ID (the agent by its process
group, with Ctrl+C, which Wine hands to the program as a console event); the
wineserver of the prefix only when this script started it. Exits 0 only when
every outcome is the expected one; 1 when one is not or a step failed.

scripts/demo is the command to run; it installs and builds first.
"""

import argparse
import hashlib
import json
import os
import select
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

try:
    import tomllib  # Python 3.11 and later (Debian 12 has 3.11)
except ImportError:
    sys.exit("demo: needs Python 3.11 or later (tomllib) to read the policy")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(ROOT, "tests", "web", "dlp-test-server.py")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
WINE_SERVER = os.path.join(ROOT, "scripts", "wine-server")
PLOT = os.path.join(ROOT, "scripts", "plot-scan-overhead")

kServerStartS = 30
kAgentStartS = 40
kStopS = 15
kScenarioRunS = 90
kPlotRunS = 240
kNsErrorAbort = 0x80004004

KiB = 1024
MiB = 1024 * KiB
kPlotSizes = [1 * KiB, 16 * KiB, 256 * KiB, 1 * MiB, 4 * MiB, 16 * MiB, 64 * MiB]
kHarmlessLine = b"The quick brown fox jumps over the lazy dog, and nothing here is secret.\n"


class Request:
    """One request of the scenario and the outcome it must have.

    `rule` names the policy rule the agent must report for it (None: none
    fires); the verdict expected follows from that rule's action in the
    policy the agent runs with. `scanned` is False for plain http, which the
    component leaves alone.
    """

    def __init__(self, label, method, scheme, path, body=b"", headers=(), rule=None,
                 body_file=None, in_table=True):
        self.label = label
        self.method = method
        self.scheme = scheme
        self.path = path
        self.body = body
        self.headers = list(headers)
        self.rule = rule
        self.body_file = body_file  # a file holding `body`, sent with --body-file
        self.in_table = in_table

    @property
    def scanned(self):
        return self.scheme == "https"


def scenario(upload_file):
    """The built-in scenario. The first request only warms WinHTTP and TLS up
    in each run, so the table's first row is not charged with them."""
    form = [("Content-Type", "application/x-www-form-urlencoded")]
    upload = b"".join(kHarmlessLine for _ in range(MiB // len(kHarmlessLine) + 1))[:MiB]
    with open(upload_file, "wb") as f:
        f.write(upload)
    return [
        Request("warm-up GET", "GET", "https", "/warm-up", in_table=False),
        Request("GET page", "GET", "https", "/index.html", headers=[("Accept", "text/html")]),
        Request("form POST, valid card number", "POST", "https", "/checkout",
                body=b"name=Ada+Lovelace&card=4111+1111+1111+1111&exp=12%2F29",
                headers=form, rule="payment-cards"),
        Request("form POST, Luhn-invalid number", "POST", "https", "/checkout-typo",
                body=b"name=Ada+Lovelace&card=4111+1111+1111+1112&exp=12%2F29", headers=form),
        Request("JSON POST, AWS access key ID", "POST", "https", "/api/settings",
                body=b'{"user": "ada", "aws_access_key_id": "AKIAIOSFODNN7EXAMPLE"}',
                headers=[("Content-Type", "application/json")], rule="aws-access-keys"),
        Request("harmless 1 MiB upload", "POST", "https", "/upload", body=upload,
                headers=[("Content-Type", "text/plain")], body_file=upload_file),
        Request("plain http POST, valid card", "POST", "http", "/http-checkout",
                body=b"name=Ada+Lovelace&card=4111+1111+1111+1111&exp=12%2F29", headers=form,
                rule=None),
    ]


def shown_path(path):
    """A path inside the tree relative to its root, any other as it is."""
    relative = os.path.relpath(path, ROOT)
    return path if relative.startswith("..") else relative


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def wine_path(path):
    """A Linux path as a Windows program sees it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def script_line(request, base_urls):
    words = []
    for name, value in request.headers:
        words += ["--header", "%s: %s" % (name, value)]
    if request.body_file:
        words += ["--body-file", wine_path(request.body_file)]
    elif request.method != "GET":
        words += ["--body", request.body.decode("ascii")]
    words += [request.method, base_urls[request.scheme] + request.path]
    return " ".join(shlex.quote(w) for w in words)


class Failure(Exception):
    pass


class Stop(Exception):
    """SIGINT or SIGTERM arrived: clean up and exit."""


def on_signal(number, _frame):
    raise Stop(signal.Signals(number).name)


class Processes:
    """What this run started, stopped in reverse order by stop_all."""

    def __init__(self, prefix, start_wineserver):
        self.prefix = prefix
        self.start_wineserver = start_wineserver
        self.wineserver_started = False
        self.server = None  # (Popen, pid from its ready line)
        self.agent = None  # Popen of scripts/wine-run, leader of its own process group
        self.errors = []

    def wineserver(self):
        if self.start_wineserver:
            subprocess.run([WINE_SERVER, self.prefix, "start"], check=True,
                           stdin=subprocess.DEVNULL)
            self.wineserver_started = True

    def stop_agent(self):
        agent, self.agent = self.agent, None
        if agent is None or agent.poll() is not None:
            return agent.returncode if agent else None
        # Ctrl+C for the agent: Wine turns SIGINT into a console control
        # event, and the agent stops as on Windows (answers what is in
        # progress, joins its threads). The group is the one it was started
        # in, holding scripts/wine-run and the wine process.
        try:
            os.killpg(agent.pid, signal.SIGINT)
            return agent.wait(kStopS)
        except subprocess.TimeoutExpired:
            self.errors.append("dlp-agent did not stop on Ctrl+C within %d s; killed" % kStopS)
            os.killpg(agent.pid, signal.SIGKILL)
            return agent.wait()

    def stop_server(self):
        server, self.server = self.server, None
        if server is None:
            return None
        process, pid = server
        if process.poll() is None:
            os.kill(pid if pid else process.pid, signal.SIGTERM)
        try:
            return process.wait(kStopS)
        except subprocess.TimeoutExpired:
            self.errors.append("web server did not stop within %d s; killed" % kStopS)
            process.kill()
            return process.wait()
        finally:
            process.stdout.close()

    def stop_all(self):
        for step in (self.stop_agent, self.stop_server):
            try:
                step()
            except (OSError, subprocess.SubprocessError) as e:
                self.errors.append("%s: %s" % (step.__name__, e))
        if self.wineserver_started:
            self.wineserver_started = False
            subprocess.run([WINE_SERVER, self.prefix, "stop"], stdin=subprocess.DEVNULL)


def start_server(procs, directory):
    ready = os.path.join(directory, "ready.json")
    record = os.path.join(directory, "requests.jsonl")
    with open(os.path.join(directory, "server.err"), "wb") as err:
        process = subprocess.Popen(
            [sys.executable, SERVER, "--ready", ready, "--record", record],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, text=True)
    procs.server = (process, None)
    return process, record


def wait_server(procs, directory):
    process, _ = procs.server
    # The server prints its ready object as one line once both ports
    # listen; an empty read means it exited.
    readable, _, _ = select.select([process.stdout], [], [], kServerStartS)
    if not readable:
        raise Failure("the web server did not start within %d s" % kServerStartS)
    line = process.stdout.readline()
    if not line:
        process.wait(kServerStartS)
        with open(os.path.join(directory, "server.err"), encoding="utf-8",
                  errors="replace") as f:
            raise Failure("the web server did not start: " + f.read().strip())
    info = json.loads(line)
    procs.server = (process, info["pid"])
    return info


def start_agent(procs, bin_dir, policy, directory):
    content = os.path.join(directory, "content")
    os.mkdir(content)
    decisions = os.path.join(directory, "decisions.jsonl")
    log = os.path.join(directory, "agent.log")
    command = [WINE_RUN, procs.prefix, os.path.join(bin_dir, "dlp-agent.exe"),
               "--policy", wine_path(policy), "--content-dir", wine_path(content),
               "--decisions", wine_path(decisions), "--log", wine_path(log)]
    out = open(os.path.join(directory, "agent.out"), "wb")
    procs.agent = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
    out.close()
    return decisions, log


def wait_agent(procs, directory, log):
    end = time.monotonic() + kAgentStartS
    while time.monotonic() < end:
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                if any("\tAgent started\t" in line for line in f):
                    return
        if procs.agent.poll() is not None:
            break
        time.sleep(0.05)
    with open(os.path.join(directory, "agent.out"), encoding="utf-8", errors="replace") as f:
        raise Failure("dlp-agent did not start (exit %r): %s" % (procs.agent.poll(),
                                                                 f.read().strip()))


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def run_browser(prefix, bin_dir, pin, module, script, timeout):
    command = [WINE_RUN, prefix, os.path.join(bin_dir, "dlp-browser.exe"),
               "--network", "winhttp", "--pin", pin]
    if module:
        command += ["--module", wine_path(os.path.join(bin_dir, "dlpfirefox.dll"))]
    command += ["--script", wine_path(script)]
    # A process group of its own: a time-out or a stop ends scripts/wine-run
    # and the wine process under it together.
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise
    if process.returncode != 0:
        raise Failure("dlp-browser%s exited with %d: %s" % (
            " --module dlpfirefox.dll" if module else "", process.returncode, err.strip()))
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def policy_actions(policy):
    """Rule ID to action, from the policy's [[rules]] tables."""
    with open(policy, "rb") as f:
        document = tomllib.load(f)
    return {rule["id"]: rule.get("action", "block") for rule in document.get("rules", [])
            if "id" in rule}


def expected_verdict(request, actions):
    if not request.scanned:
        return "not scanned"
    if request.rule is None:
        return "allowed"
    if request.rule not in actions:
        raise Failure("the policy has no rule %r, which the scenario expects to fire for %s"
                      % (request.rule, request.label))
    return "blocked" if actions[request.rule] == "block" else "allowed"


def fired_rules(decision):
    """The IDs of the rules a decision line reports, in its order."""
    rules = decision.get("rules")
    if not isinstance(rules, list):
        return []
    return [r["id"] for r in rules if isinstance(r, dict) and "id" in r]


def run_records(record_path, before):
    """The web server's records of one run: those after the first `before`."""
    return read_lines(record_path)[before:]


def judge(requests, wrapped, bare, decisions, records, actions):
    """One row per request: what happened, what was expected, and whether
    they agree."""
    scanned = [r for r in requests if r.scanned]
    if len(decisions) != len(scanned):
        raise Failure("the agent recorded %d decisions for %d scanned requests"
                      % (len(decisions), len(scanned)))
    decision_of = dict(zip((id(r) for r in scanned), decisions))
    rows = []
    for request, line, bare_line in zip(requests, wrapped, bare):
        decision = decision_of.get(id(request))
        if decision is not None and "[redacted]" not in decision.get("url", ""):
            if not decision.get("url", "").endswith(request.path):
                raise Failure("decision for %s names %r" % (request.label, decision.get("url")))
        got = [rec for rec in records if rec["path"] == request.path]
        cancelled = line.get("cancelled") == kNsErrorAbort and not line.get("opened")
        if decision is None:
            verdict = "not scanned"
        elif cancelled and decision.get("action") == 1:
            verdict = "blocked"
        elif line.get("opened") and decision.get("action") == 0:
            verdict = "allowed"
        else:
            verdict = "inconsistent (action %r, opened %r, cancelled %r)" % (
                decision.get("action"), line.get("opened"), line.get("cancelled"))
        rules = fired_rules(decision) if decision else []
        if not got:
            received = "nothing"
            intact = None
        elif len(got) == 1:
            rec = got[0]
            intact = rec["body_bytes"] == len(request.body) and \
                rec["body_sha256"] == sha256(request.body)
            received = "%d bytes, SHA-256 %s" % (rec["body_bytes"],
                                                 "matches" if intact else "DIFFERS")
        else:
            received = "%d requests" % len(got)
            intact = False
        want_verdict = expected_verdict(request, actions)
        want_rules = [request.rule] if request.rule else []
        problems = []
        if verdict != want_verdict:
            problems.append("verdict %s" % want_verdict)
        if rules != want_rules:
            problems.append("rule %s" % (",".join(want_rules) or "none"))
        if want_verdict == "blocked":
            if got:
                problems.append("nothing sent")
        elif not intact or line.get("http_status") != 200:
            problems.append("body intact, status 200")
        if verdict == "blocked":
            added = "- (blocked in %.1f ms)" % (line["elapsed_us"] / 1000.0)
        else:
            added = "%+.1f ms" % ((line["elapsed_us"] - bare_line["elapsed_us"]) / 1000.0)
        rows.append({
            "label": request.label,
            "verdict": verdict,
            "rule": ",".join(rules) or "-",
            "received": received,
            "added": added,
            "ok": not problems,
            "expected": "yes" if not problems else "NO, expected " + "; ".join(problems),
            "in_table": request.in_table,
        })
    return rows


def print_table(rows):
    columns = [("request", "label"), ("verdict", "verdict"), ("rule", "rule"),
               ("server received", "received"), ("time added by the scan", "added"),
               ("as expected", "expected")]
    shown = [r for r in rows if r["in_table"]]
    widths = [max(len(title), *(len(r[key]) for r in shown)) for title, key in columns]

    def line(cells):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line([title for title, _ in columns]))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in shown:
        print(line([r[key] for _, key in columns]))


def write_body(path, size):
    with open(path, "wb") as f:
        left = size
        block = kHarmlessLine * (64 * KiB // len(kHarmlessLine))
        while left > 0:
            piece = block[:left]
            f.write(piece)
            left -= len(piece)


def measure_overhead(args, work, base_urls, pin, record_path, sizes, rounds, out_prefix):
    """Times an HTTPS POST of each size with and without the component; every
    body must arrive intact both times. Writes the data file and the plot."""
    os.makedirs(os.path.join(work, "plot"), exist_ok=True)
    lines = []
    bodies = {}
    for size in sizes:
        path = os.path.join(work, "plot", "body-%d.bin" % size)
        write_body(path, size)
        with open(path, "rb") as f:
            bodies[size] = sha256(f.read())
        lines.append("--header 'Content-Type: application/octet-stream' --body-file %s "
                     "POST %s/size/%d" % (shlex.quote(wine_path(path)), base_urls["https"], size))
    script = os.path.join(work, "plot", "sizes.txt")
    with open(script, "w", encoding="ascii") as f:
        f.write("\n".join(["GET %s/warm-up" % base_urls["https"]] + lines) + "\n")
    samples = {}
    # Rounds alternate which run goes first, so a drift in the machine's
    # load falls on both; the picture shows each size's median.
    for round_number in range(rounds):
        for module in ((False, True) if round_number % 2 == 0 else (True, False)):
            before = len(read_lines(record_path))
            result = run_browser(args.prefix, args.bin_dir, pin, module, script, kPlotRunS)[1:]
            records = run_records(record_path, before)
            if len(result) != len(sizes):
                raise Failure("dlp-browser printed %d lines for %d sizes"
                              % (len(result), len(sizes)))
            for size, line in zip(sizes, result):
                got = [r for r in records if r["path"] == "/size/%d" % size]
                if line.get("http_status") != 200 or len(got) != 1 or \
                        got[0]["body_bytes"] != size or got[0]["body_sha256"] != bodies[size]:
                    raise Failure("the %d-byte POST %s did not arrive intact: %s %s" % (
                        size, "through the component" if module else "unwrapped", line, got))
                samples.setdefault(size, {}).setdefault(module, []).append(line["elapsed_us"])
    times = {size: {module: statistics.median(values) for module, values in by_module.items()}
             for size, by_module in samples.items()}
    data = out_prefix + ".dat"
    os.makedirs(os.path.dirname(os.path.abspath(data)), exist_ok=True)
    with open(data, "w", encoding="ascii") as f:
        f.write("# body_bytes wrapped_us unwrapped_us (HTTPS POST through dlp-browser "
                "--network winhttp, with and without the component)\n")
        for size in sizes:
            f.write("%d %d %d\n" % (size, round(times[size][True]), round(times[size][False])))
    done = subprocess.run([PLOT, data, out_prefix], capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure("plot-scan-overhead failed: " + done.stderr.strip())
    return times, done.stdout.split(), done.stderr.strip()


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "win32"),
                        help="the win32 build (default build/win32)")
    parser.add_argument("--prefix", help="Wine prefix (default: BUILD_DIR/demo/wineprefix, "
                        "the demo's own, so stopping its wineserver stops nothing else)")
    parser.add_argument("--started", type=float, help=argparse.SUPPRESS)  # scripts/demo's start
    parser.add_argument("--policy", default=os.path.join(ROOT, "agent", "policies",
                                                         "default.toml"),
                        help="the agent's policy (default agent/policies/default.toml)")
    parser.add_argument("--shared-wineserver", action="store_true",
                        help="use the persistent wineserver already serving the prefix "
                             "(a CTest fixture's) instead of starting and stopping one")
    parser.add_argument("--no-plot", action="store_true", help="skip the body-size measurement")
    parser.add_argument("--plot-prefix", help="where the picture goes (default "
                        "BUILD_DIR/demo/scan-overhead; .svg, .png and .dat are added)")
    parser.add_argument("--max-size", type=int, default=kPlotSizes[-1],
                        help="the largest body size measured, in bytes (default 64 MiB)")
    parser.add_argument("--rounds", type=int, default=5,
                        help="runs with and without the component per body size (default 5; "
                             "the picture shows the medians)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the run's folder (server record, agent log, decisions)")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    args.bin_dir = os.path.join(args.build_dir, "bin")
    args.prefix = os.path.abspath(args.prefix or
                                  os.path.join(args.build_dir, "demo", "wineprefix"))
    out_prefix = os.path.abspath(args.plot_prefix or
                                 os.path.join(args.build_dir, "demo", "scan-overhead"))
    for name in ("dlp-browser.exe", "dlp-agent.exe", "dlpfirefox.dll", "dlpxpcom.dll"):
        if not os.path.exists(os.path.join(args.bin_dir, name)):
            print("demo: %s is not built in %s" % (name, args.bin_dir), file=sys.stderr)
            return 1
    if not os.path.exists(args.policy):
        print("demo: no policy at %s" % args.policy, file=sys.stderr)
        return 1

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    # The time line counts the whole run: from scripts/demo's start when it
    # passes it (its install and build included), else from here.
    started = args.started if args.started else time.time()
    work = tempfile.mkdtemp(prefix="dlp-demo-")
    procs = Processes(args.prefix, not args.shared_wineserver)
    ok = False
    try:
        actions = policy_actions(args.policy)
        os.mkdir(os.path.join(work, "web"))
        os.mkdir(os.path.join(work, "agent"))
        start_server(procs, os.path.join(work, "web"))
        procs.wineserver()
        decisions_path, log = start_agent(procs, args.bin_dir, args.policy,
                                          os.path.join(work, "agent"))
        info = wait_server(procs, os.path.join(work, "web"))
        record_path = os.path.join(work, "web", "requests.jsonl")
        wait_agent(procs, os.path.join(work, "agent"), log)
        base_urls = {"https": "https://127.0.0.1:%d" % info["https_port"],
                     "http": "http://127.0.0.1:%d" % info["http_port"]}
        requests = scenario(os.path.join(work, "upload.txt"))
        script = os.path.join(work, "scenario.txt")
        with open(script, "w", encoding="ascii") as f:
            f.write("".join(script_line(r, base_urls) + "\n" for r in requests))

        before = len(read_lines(record_path))
        wrapped = run_browser(args.prefix, args.bin_dir, info["cert_sha256"], True, script,
                              kScenarioRunS)
        records = run_records(record_path, before)
        bare = run_browser(args.prefix, args.bin_dir, info["cert_sha256"], False, script,
                           kScenarioRunS)
        if len(wrapped) != len(requests) or len(bare) != len(requests):
            raise Failure("dlp-browser printed %d and %d lines for %d requests"
                          % (len(wrapped), len(bare), len(requests)))
        rows = judge(requests, wrapped, bare, read_lines(decisions_path), records, actions)
        print("Scenario: dlp-browser --network winhttp --pin <server certificate> "
              "--module dlpfirefox.dll, agent policy %s" % shown_path(args.policy))
        print()
        print_table(rows)
        print()
        print("time added: elapsed_us through the component minus the same request "
              "without it (one run each)")
        outcomes_ok = all(r["ok"] for r in rows)

        if not args.no_plot:
            sizes = [s for s in kPlotSizes if s <= args.max_size]
            times, paths, notes = measure_overhead(args, work, base_urls, info["cert_sha256"],
                                                   record_path, sizes, args.rounds, out_prefix)
            print()
            print("HTTPS POST, time added by the scan against the body size (median of %d "
                  "runs each):" % args.rounds)
            for size in sizes:
                print("  %9d bytes: %9.1f ms unwrapped, %+9.1f ms added" % (
                    size, times[size][False] / 1000.0,
                    (times[size][True] - times[size][False]) / 1000.0))
            if notes:
                print("  " + notes)
            for path in paths:
                print(path)
        code = procs.stop_agent()
        if code not in (0, None):
            procs.errors.append("dlp-agent exited with %d" % code)
        # Every content file the component wrote was scanned and deleted by
        # the agent, blocked or not.
        left = os.listdir(os.path.join(work, "agent", "content"))
        if left:
            procs.errors.append("content files left in the agent's content directory: %s"
                                % ", ".join(sorted(left)))
        ok = outcomes_ok
    except subprocess.TimeoutExpired as e:
        print("demo: %s did not finish within %d s" % (os.path.basename(e.cmd[2]), e.timeout),
              file=sys.stderr)
    except Failure as e:
        print("demo: %s" % e, file=sys.stderr)
    except Stop as e:
        print("demo: stopped by %s" % e, file=sys.stderr)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        procs.stop_all()
    for error in procs.errors:
        print("demo: %s" % error, file=sys.stderr)
    ok = ok and not procs.errors
    if ok and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("demo: the run's files (server record, agent log and decisions) are in %s"
              % work, file=sys.stderr)
    print("demo: %s in %.0f s" % ("every outcome as expected" if ok else "FAILED",
                                  time.time() - started),
          file=sys.stderr if not ok else sys.stdout)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
