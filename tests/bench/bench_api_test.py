"""The bench's JSON API turns bad input down with a clear 4xx and a JSON error,
keeps running, and sends nothing to the register for it.

    bench_api_test.py KKT_BENCH"""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_harness import Bench  # noqa: E402

PROGRAM = sys.argv[1]
RECEIPT = {"kind": "sale", "items": [{"name": "Чай", "price": "50.00", "vat": "20%"}]}

# method, path, body (object, or raw bytes), expected status, expected error code
CASES = [
    ("GET", "/api/nothing", None, 404, "not-found"),
    ("GET", "/../../etc/passwd", None, 404, "not-found"),
    ("GET", "/api/fs/archive/999999", None, 404, "invalid"),
    ("GET", "/api/paper/99999999999999999999", None, 404, "invalid"),
    ("POST", "/api/printer", b"{not json", 400, "bad-request"),
    ("POST", "/api/printer", [1, 2], 400, "bad-request"),
    ("POST", "/api/printer", {"state": "on-fire"}, 422, "invalid"),
    ("POST", "/api/printer", {"state": "ready", "colour": "red"}, 400, "bad-request"),
    ("POST", "/api/usb", {"attached": "yes"}, 422, "invalid"),
    ("POST", "/api/fs/faults", {"command": 256, "effect": "lost"}, 422, "invalid"),
    ("POST", "/api/fs/faults", {"command": -1, "effect": "lost"}, 422, "invalid"),
    ("POST", "/api/fs/faults", {"effect": "lost", "count": 0}, 422, "invalid"),
    ("POST", "/api/fs/faults", {"effect": "lost", "count": 10001}, 422, "invalid"),
    ("POST", "/api/fs/faults", {"effect": "delay", "value": 60001}, 422, "invalid"),
    ("POST", "/api/fs/faults", {"effect": "error", "value": 0}, 422, "invalid"),
    ("POST", "/api/fs/faults", {"effect": "error"}, 422, "invalid"),
    ("POST", "/api/fs/faults", {"effect": "crc", "value": 3}, 422, "invalid"),
    ("POST", "/api/fs/faults", {"effect": "explode"}, 422, "invalid"),
    ("POST", "/api/fs/conditions", {"days_left": -1}, 422, "invalid"),
    ("POST", "/api/fs/conditions", {"memory": "full", "days_left": 1e9}, 422, "invalid"),
    ("POST", "/api/command", {"command": "format everything"}, 422, "invalid"),
    ("POST", "/api/command", {"command": "status", "args": ["--port", "/dev/tty0"]}, 422,
     "invalid"),
    ("POST", "/api/command", {"command": "receipt", "args": ["/etc/passwd"], "input": RECEIPT},
     422, "invalid"),
    ("POST", "/api/command", {"command": "receipt"}, 422, "invalid"),
    ("POST", "/api/command", {"command": "status", "args": "status"}, 422, "invalid"),
    # kktctl's own check of the document: nothing is sent, the bench says 422.
    ("POST", "/api/receipt", dict(RECEIPT, items=[{"name": "Чай", "price": "1.005", "vat": "20%"}]),
     422, None),
    ("POST", "/api/receipt", dict(RECEIPT, colour="red"), 422, None),
    ("POST", "/api/receipt", b"x" * (300 * 1024), 413, "too-large"),
    # Nested far deeper than a document goes, still under the size limit.
    ("POST", "/api/receipt", b'{"x":' + b"[" * 100000 + b"]" * 100000 + b"}", 400, "bad-request"),
    ("POST", "/api/command", b'{"command":"receipt","input":{"x":' + b"[" * 100000 +
     b"]" * 100000 + b"}}", 400, "bad-request"),
]


class ApiBadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = Bench(PROGRAM)
        cls.bench.wait_ready()

    @classmethod
    def tearDownClass(cls):
        code, out = cls.bench.stop()
        if code != 0 or os.path.exists(cls.bench.root):
            raise AssertionError("kkt-bench did not stop cleanly (%s): %s" % (code, out))

    def test_bad_requests_are_refused_and_reach_nothing(self):
        frames_before = len(self.bench.call("GET", "/api/trace")[1])
        for method, path, body, status, error in CASES:
            with self.subTest(method=method, path=path, body=str(body)[:80]):
                raw = body if isinstance(body, bytes) else None
                got, reply = self.bench.call(method, path, None if raw else body, raw)
                self.assertEqual(got, status, reply)
                self.assertIsInstance(reply, dict)
                if error:
                    self.assertEqual(reply.get("error"), error, reply)
                    self.assertTrue(reply.get("message"))
                else:
                    self.assertEqual(reply["outcome"], "bad-input", reply)
        # Still running, no fault or switch changed, not one frame on the cable.
        status, state = self.bench.call("GET", "/api/state")
        self.assertEqual(status, 200)
        self.assertEqual((state["printer"], state["usb_attached"], state["fs"]["faults"],
                          state["fs"]["memory"], state["fs"]["days_left"]),
                         ("ready", True, [], "normal", None))
        self.assertEqual(len(self.bench.call("GET", "/api/trace")[1]), frames_before)


    def test_a_commands_own_password_option_stays_its_own(self):
        status, reply = self.bench.command(
            "cashier write", ["3", "--name", "Kassa", "--rights", "1", "--password", "5"])
        self.assertEqual((status, reply.get("outcome")), (200, "ok"), reply)


class ArgumentsTest(unittest.TestCase):
    def test_bad_arguments_exit_2_as_the_help_says(self):
        for args in (["--port", "abc"], ["--paper", "70"], ["--nope"]):
            with self.subTest(args=args):
                r = subprocess.run([PROGRAM] + args, capture_output=True, timeout=10)
                self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(subprocess.run([PROGRAM, "--help"], capture_output=True,
                                        timeout=10).returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
