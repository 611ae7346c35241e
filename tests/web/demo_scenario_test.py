#!/usr/bin/env python3
"""Tests of how scripts/demo-scenario.py judges a run: the expected verdicts
follow from the policy's rule actions, and every kind of changed outcome (a
verdict, a rule, a body that reached the server or arrived changed, a status,
a decision too many) makes its row, and so the demo, fail. The run itself,
under Wine, is the CTest test e2e.demo_scenario of the Windows build."""

import copy
import hashlib
import importlib.util
import os
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SPEC = importlib.util.spec_from_file_location(
    "demo_scenario", os.path.join(ROOT, "scripts", "demo-scenario.py"))
demo = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(demo)

POLICY = """
[policy]
name = "test"

[[rules]]
id = "payment-cards"
detector = "card"
scopes = ["body"]
action = "%s"

[[rules]]
id = "aws-access-keys"
detector = "aws-key"
action = "block"
"""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def world(requests, actions):
    """What a run in which every request behaves as the policy says looks
    like: the host's JSON lines with and without the component, the agent's
    decision lines and the web server's records."""
    wrapped, bare, decisions, records = [], [], [], []
    for r in requests:
        verdict = demo.expected_verdict(r, actions)
        blocked = verdict == "blocked"
        wrapped.append({"opened": not blocked, "cancelled": demo.kNsErrorAbort if blocked else None,
                        "elapsed_us": 5000, "http_status": None if blocked else 200})
        bare.append({"opened": True, "cancelled": None, "elapsed_us": 4000, "http_status": 200})
        if r.scanned:
            decisions.append({"url": "https://127.0.0.1:4000" + r.path,
                              "action": 1 if blocked else 0,
                              "rules": [{"id": r.rule}] if r.rule else []})
        if not blocked:
            records.append({"path": r.path, "body_bytes": len(r.body),
                            "body_sha256": sha256(r.body)})
    return {"wrapped": wrapped, "bare": bare, "decisions": decisions, "records": records}


class DemoJudgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="dlp-demo-judge-")
        cls.requests = demo.scenario(os.path.join(cls.dir.name, "upload.txt"))
        cls.index = {r.label: k for k, r in enumerate(cls.requests)}

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def actions(self, card_action="block"):
        path = os.path.join(self.dir.name, "policy.toml")
        with open(path, "w", encoding="ascii") as f:
            f.write(POLICY % card_action)
        return demo.policy_actions(path)

    def judge(self, run, actions):
        return demo.judge(self.requests, run["wrapped"], run["bare"], run["decisions"],
                          run["records"], actions)

    def test_outcomes_as_the_policy_says_pass_with_their_verdicts_and_rules(self):
        actions = self.actions()
        rows = self.judge(world(self.requests, actions), actions)
        self.assertTrue(all(row["ok"] for row in rows), rows)
        self.assertEqual({row["label"]: (row["verdict"], row["rule"]) for row in rows if
                          row["in_table"]}, {
            "GET page": ("allowed", "-"),
            "form POST, valid card number": ("blocked", "payment-cards"),
            "form POST, Luhn-invalid number": ("allowed", "-"),
            "JSON POST, AWS access key ID": ("blocked", "aws-access-keys"),
            "harmless 1 MiB upload": ("allowed", "-"),
            "plain http POST, valid card": ("not scanned", "-"),
        })
        received = {row["label"]: row["received"] for row in rows}
        self.assertEqual(received["form POST, valid card number"], "nothing")
        self.assertEqual(received["harmless 1 MiB upload"], "1048576 bytes, SHA-256 matches")

    def test_every_changed_outcome_fails_its_row(self):
        actions = self.actions()
        card = self.index["form POST, valid card number"]
        typo = self.index["form POST, Luhn-invalid number"]
        upload = self.index["harmless 1 MiB upload"]
        plain = self.index["plain http POST, valid card"]

        def scanned_position(k):
            return sum(1 for r in self.requests[:k] if r.scanned)

        def card_allowed(run):
            run["wrapped"][card].update(opened=True, cancelled=None, http_status=200)
            run["decisions"][scanned_position(card)].update(action=0, rules=[])
            body = self.requests[card].body
            run["records"].append({"path": self.requests[card].path, "body_bytes": len(body),
                                   "body_sha256": sha256(body)})

        def blocked_yet_sent(run):
            run["records"].append({"path": self.requests[card].path, "body_bytes": 3,
                                   "body_sha256": sha256(b"abc")})

        def typo_blocked(run):
            run["wrapped"][typo].update(opened=False, cancelled=demo.kNsErrorAbort,
                                        http_status=None)
            run["decisions"][scanned_position(typo)].update(
                action=1, rules=[{"id": "payment-cards"}])
            run["records"] = [r for r in run["records"] if r["path"] != self.requests[typo].path]

        def other_rule(run):
            run["decisions"][scanned_position(card)]["rules"] = [{"id": "bank-accounts"}]

        def body_changed(run):
            record = next(r for r in run["records"] if r["path"] == self.requests[upload].path)
            record["body_sha256"] = sha256(b"something else")

        def body_cut(run):
            record = next(r for r in run["records"] if r["path"] == self.requests[upload].path)
            record["body_bytes"] -= 1

        def upload_status(run):
            run["wrapped"][upload]["http_status"] = 500

        def sent_twice(run):
            run["records"].append(dict(next(r for r in run["records"]
                                            if r["path"] == self.requests[plain].path)))

        def plain_not_received(run):
            run["records"] = [r for r in run["records"] if r["path"] != self.requests[plain].path]

        def cancelled_without_block(run):
            run["decisions"][scanned_position(card)]["action"] = 0

        cases = [
            (card_allowed, card), (blocked_yet_sent, card), (typo_blocked, typo),
            (other_rule, card), (body_changed, upload), (body_cut, upload),
            (upload_status, upload), (sent_twice, plain), (plain_not_received, plain),
            (cancelled_without_block, card),
        ]
        for change, row in cases:
            with self.subTest(change=change.__name__):
                run = copy.deepcopy(world(self.requests, actions))
                change(run)
                rows = self.judge(run, actions)
                self.assertEqual([k for k, r in enumerate(rows) if not r["ok"]], [row],
                                 [r["expected"] for r in rows])
                self.assertTrue(rows[row]["expected"].startswith("NO, expected"))

    def test_the_expected_verdict_follows_the_rules_action_in_the_policy(self):
        reporting = self.actions("report")
        card = self.index["form POST, valid card number"]
        self.assertEqual(demo.expected_verdict(self.requests[card], reporting), "allowed")
        # A run that still blocks the card now fails; one that lets it
        # through with the rule reported passes.
        blocking_run = world(self.requests, self.actions("block"))
        self.assertFalse(self.judge(blocking_run, reporting)[card]["ok"])
        rows = self.judge(world(self.requests, reporting), reporting)
        self.assertTrue(all(row["ok"] for row in rows), rows)
        self.assertEqual((rows[card]["verdict"], rows[card]["rule"]),
                         ("allowed", "payment-cards"))

    def test_a_rule_the_policy_lacks_is_an_error_not_a_pass(self):
        actions = self.actions()
        del actions["aws-access-keys"]
        with self.assertRaisesRegex(demo.Failure, "no rule 'aws-access-keys'"):
            self.judge(world(self.requests, self.actions()), actions)

    def test_decisions_that_do_not_pair_with_the_scanned_requests_are_an_error(self):
        actions = self.actions()
        run = world(self.requests, actions)
        run["decisions"].append({"url": "http://127.0.0.1:4001/http-checkout", "action": 0})
        with self.assertRaisesRegex(demo.Failure, "recorded 7 decisions for 6 scanned"):
            self.judge(run, actions)
        run = world(self.requests, actions)
        run["decisions"][1]["url"] = "https://127.0.0.1:4000/somewhere-else"
        with self.assertRaisesRegex(demo.Failure, "somewhere-else"):
            self.judge(run, actions)


if __name__ == "__main__":
    unittest.main(verbosity=2)
