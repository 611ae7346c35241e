"""scripts/doc-examples: the blocks it runs and how it judges them."""

import importlib.machinery
import importlib.util
import os
import tempfile
import time
import unittest

kKillWaitS = 5
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_loader = importlib.machinery.SourceFileLoader(
    "doc_examples", os.path.join(ROOT, "scripts", "doc-examples"))
_spec = importlib.util.spec_from_loader("doc_examples", _loader)
doc_examples = importlib.util.module_from_spec(_spec)
_loader.exec_module(doc_examples)


def blocks_of(text):
    with tempfile.NamedTemporaryFile("w", suffix=".md", delete=False) as f:
        f.write(text)
    try:
        return doc_examples.blocks(f.name)
    finally:
        os.remove(f.name)


class BlocksTest(unittest.TestCase):
    def test_only_sh_blocks_with_their_first_line(self):
        text = ("# t\n"                       # 1
                "```sh\necho one\n```\n"      # 2-4
                "```text\n```sh\n```\n"       # 5-7: a fence inside text is text
                "```bash\nfalse\n```\n"       # 8-10
                "```sh\necho two\necho three\n```\n")  # 11-14
        self.assertEqual(blocks_of(text), [(3, "echo one\n"), (12, "echo two\necho three\n")])

    def test_the_docs_have_runnable_examples(self):
        found = doc_examples.selected([])
        names = {name for name, _, _ in found}
        self.assertIn("README.md", names)
        self.assertGreaterEqual(len(found), 5)


def running(pid):
    """Whether `pid` is a live process (a killed one may linger as a zombie
    until whoever adopted it reaps it)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class RunTest(unittest.TestCase):
    def test_a_failing_command_anywhere_fails_the_block(self):
        self.assertEqual(doc_examples.run_block("true\n")[0], 0)
        for text in ("false\ntrue\n", "false | true\n", "echo $undefined_name\n"):
            self.assertNotEqual(doc_examples.run_block(text)[0], 0, text)

    def test_a_background_process_does_not_outlive_its_block(self):
        with tempfile.TemporaryDirectory() as d:
            mark = os.path.join(d, "pid")
            code, _, _ = doc_examples.run_block(
                "sleep 60 &\necho $! > %s\n" % mark)
            self.assertEqual(code, 0)
            with open(mark) as f:
                pid = int(f.read())
            # SIGKILL is delivered asynchronously: the process goes within moments.
            deadline = time.monotonic() + kKillWaitS
            while running(pid) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertFalse(running(pid))


if __name__ == "__main__":
    unittest.main()
