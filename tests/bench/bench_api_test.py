"""The bench's JSON API turns bad input down with a clear 4xx and a JSON error,
keeps running, and sends nothing to the register for it.

    bench_api_test.py KKT_BENCH"""
import json
import os
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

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


class BenchCase(unittest.TestCase):
    """One bench for the class, which must stop cleanly and leave nothing."""

    @classmethod
    def setUpClass(cls):
        cls.bench = Bench(PROGRAM)
        cls.bench.wait_ready()

    @classmethod
    def tearDownClass(cls):
        code, out = cls.bench.stop()
        if code != 0 or os.path.exists(cls.bench.root):
            raise AssertionError("kkt-bench did not stop cleanly (%s): %s" % (code, out))


class ApiBadInputTest(BenchCase):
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


def raw_request(url, method, path, headers, body=b"", host=None, timeout=30):
    """Status of one request sent as written (None when the bench closed the
    connection without an answer), and the answer's head."""
    u = urllib.parse.urlsplit(url)
    host = u.netloc if host is None else host
    head = "%s %s HTTP/1.1\r\n" % (method, path) + ("Host: %s\r\n" % host if host else "")
    head += "".join("%s: %s\r\n" % kv for kv in headers) + "\r\n"
    with socket.create_connection((u.hostname, u.port), timeout=timeout) as s:
        try:
            s.sendall(head.encode() + body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused while still sending: the answer may be there
        answer = b""
        try:
            while b"\r\n\r\n" not in answer:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except ConnectionResetError:
            pass
    if not answer.startswith(b"HTTP/1.1 "):
        return None, answer
    return int(answer[9:12]), answer


def chunked(data, size=4096):
    return b"".join(b"%x\r\n%s\r\n" % (len(data[i:i + size]), data[i:i + size])
                    for i in range(0, len(data), size)) + b"0\r\n\r\n"


JSON = ("Content-Type", "application/json")
PAPER_END = json.dumps({"state": "paper-end"}).encode()
SALE = json.dumps(RECEIPT).encode()

# What another web page, a rebinding DNS name or a careless client can send:
# name, method, path, headers (besides Host), body, Host (None: the bench's
# own), statuses that count as refused (None: closed without an answer).
HOSTILE = [
    ("foreign Origin", "POST", "/api/printer", [JSON, ("Origin", "http://evil.example")],
     PAPER_END, None, {403}),
    ("opaque Origin", "POST", "/api/receipt", [JSON, ("Origin", "null")], SALE, None, {403}),
    ("another port of this machine", "POST", "/api/usb",
     [JSON, ("Origin", "http://127.0.0.1:1")], b'{"attached":false}', None, {403}),
    ("cross-site fetch without Origin", "POST", "/api/printer",
     [JSON, ("Sec-Fetch-Site", "cross-site")], PAPER_END, None, {403}),
    ("text/plain", "POST", "/api/receipt", [("Content-Type", "text/plain")], SALE, None, {403}),
    ("no Content-Type", "POST", "/api/printer", [], PAPER_END, None, {403}),
    ("form body", "POST", "/api/command",
     [("Content-Type", "application/x-www-form-urlencoded")], b"command=shift+close", None,
     {403}),
    ("multipart form", "POST", "/api/fs/faults",
     [("Content-Type", "multipart/form-data; boundary=x")],
     b'--x\r\nContent-Disposition: form-data; name="effect"\r\n\r\nlost\r\n--x--\r\n',
     None, {403}),
    ("DELETE without JSON", "DELETE", "/api/fs/faults", [], b"", None, {403}),
    ("foreign Host reads the state", "GET", "/api/state", [], b"", "evil.example:8480", {403}),
    ("foreign Host reads the archive", "GET", "/api/fs/archive", [], b"", "evil.example", {403}),
    ("foreign Host changes", "POST", "/api/printer", [JSON], PAPER_END, "evil.example", {403}),
    ("no Host", "GET", "/api/state", [], b"", "", {403, 400}),
    ("chunked past the limit", "POST", "/api/receipt",
     [JSON, ("Transfer-Encoding", "chunked")], chunked(b" " * (3 * 1024 * 1024)), None,
     {413, None}),
    ("chunked past the limit, unknown path", "POST", "/api/nothing",
     [JSON, ("Transfer-Encoding", "chunked")], chunked(b" " * (3 * 1024 * 1024)), None,
     {413, None}),
    ("length past the limit", "POST", "/api/receipt",
     [JSON, ("Content-Length", str(10 ** 10))], b"{", None, {413}),
    ("compressed body", "POST", "/api/printer", [JSON, ("Content-Encoding", "gzip")],
     PAPER_END, None, {415}),
    ("many headers", "GET", "/api/state", [("X-A%d" % i, "1") for i in range(100000)], b"",
     None, {431, None}),
    ("one long header", "GET", "/api/state", [("X-A", "a" * 100000)], b"", None, {431, None}),
]


class HostileTest(BenchCase):
    """Each request refused, the bench still serving, nothing on the cable."""

    def assert_untouched(self, frames_before):
        status, state = self.bench.call("GET", "/api/state")
        self.assertEqual(status, 200)
        self.assertEqual((state["printer"], state["usb_attached"], state["fs"]["faults"]),
                         ("ready", True, []))
        self.assertEqual(len(self.bench.call("GET", "/api/trace")[1]), frames_before)

    def test_hostile_requests_are_refused(self):
        frames_before = len(self.bench.call("GET", "/api/trace")[1])
        for name, method, path, headers, body, host, refused in HOSTILE:
            with self.subTest(name):
                status, answer = raw_request(self.bench.url, method, path, headers, body, host)
                self.assertIn(status, refused, answer[:300])
                self.assertNotIn(b"Access-Control-Allow", answer)
        self.assert_untouched(frames_before)

    def test_preflight_grants_nothing(self):
        status, answer = raw_request(
            self.bench.url, "OPTIONS", "/api/receipt",
            [("Origin", "http://evil.example"), ("Access-Control-Request-Method", "POST"),
             ("Access-Control-Request-Headers", "content-type")])
        self.assertEqual(status, 204)
        self.assertNotIn(b"Access-Control-Allow", answer)

    def test_the_page_stays_reachable_past_slow_clients_and_streams(self):
        frames_before = len(self.bench.call("GET", "/api/trace")[1])
        u = urllib.parse.urlsplit(self.bench.url)
        slow = []
        for i in range(100):
            s = socket.create_connection((u.hostname, u.port), timeout=30)
            # Half a head, the rest never comes (or a body promised and not sent).
            s.sendall(b"POST /api/printer HTTP/1.1\r\nHost: %s\r\n" % u.netloc.encode() +
                      (b"Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{"
                       if i % 2 else b"X-Slow: "))
            slow.append(s)
        streams = []
        for _ in range(24):
            s = socket.create_connection((u.hostname, u.port), timeout=30)
            s.sendall(b"GET /api/events HTTP/1.1\r\nHost: %s\r\n\r\n" % u.netloc.encode())
            streams.append(s)
        try:
            for path in ("/", "/bench.js", "/api/state"):
                with urllib.request.urlopen(self.bench.url + path.lstrip("/"), timeout=10) as r:
                    self.assertEqual(r.status, 200)
            # Past the request time the slow ones are cut off, answered 408 or not.
            for s in slow:
                s.settimeout(20)
                try:
                    got = s.recv(100)
                except ConnectionResetError:
                    got = b""
                self.assertTrue(got == b"" or got.startswith(b"HTTP/1.1 408"), got)
            # Streams past the limit are turned away.
            busy = 0
            for s in streams:
                s.settimeout(10)
                busy += s.recv(100).startswith(b"HTTP/1.1 503")
            self.assertGreater(busy, 0)
        finally:
            for s in slow + streams:
                s.close()
        self.assert_untouched(frames_before)


class TokenTest(unittest.TestCase):
    def test_a_bench_with_a_token_answers_only_requests_carrying_it(self):
        token = "0123456789abcdef0123"
        bench = Bench(PROGRAM, "--token", token)
        try:
            state = ("GET", "/api/state")
            # headers, path suffix, expected status
            for headers, suffix, status in [
                    ([], "", 403),
                    ([("X-Bench-Token", token[:-1] + "x")], "", 403),
                    ([("X-Bench-Token", token)], "", 200),
                    ([], "?token=" + token, 200)]:  # links and the event stream
                with self.subTest(headers=headers, suffix=suffix):
                    got, _ = raw_request(bench.url, state[0], state[1] + suffix, headers)
                    self.assertEqual(got, status)
            # A change takes it in the header only.
            got, _ = raw_request(bench.url, "POST", "/api/printer?token=" + token, [JSON],
                                 PAPER_END)
            self.assertEqual(got, 403)
        finally:
            bench.stop()


class ArgumentsTest(unittest.TestCase):
    def test_bad_arguments_exit_2_as_the_help_says(self):
        for args in (["--port", "abc"], ["--paper", "70"], ["--nope"],
                     ["--address", "0.0.0.0"], ["--address", "0.0.0.0", "--token", "short"]):
            with self.subTest(args=args):
                r = subprocess.run([PROGRAM] + args, capture_output=True, timeout=10)
                self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(subprocess.run([PROGRAM, "--help"], capture_output=True,
                                        timeout=10).returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
