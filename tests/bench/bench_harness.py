"""A kkt-bench for the tests: started on a free port, registered with a shift
open, stopped with SIGTERM (which must leave nothing behind)."""
import json
import os
import re
import signal
import subprocess
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
DAY = os.path.join(HERE, "..", "..", "docs", "examples", "day")


class Bench:
    def __init__(self, program, *args):
        self.proc = subprocess.Popen([program, "--port", "0", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"(http://127\.0\.0\.1:\d+/)\S* \(device root ([^,]+),", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("kkt-bench did not start: " + line + self.proc.stdout.read())
        self.url, self.root = m.group(1), m.group(2)

    def call(self, method, path, body=None, raw=None):
        """(status, decoded JSON or bytes) of one request."""
        data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
        req = urllib.request.Request(self.url + path.lstrip("/"), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                status, payload, kind = r.status, r.read(), r.headers.get("Content-Type", "")
        except urllib.error.HTTPError as e:
            status, payload, kind = e.code, e.read(), e.headers.get("Content-Type", "")
        return status, json.loads(payload) if "json" in kind else payload

    def command(self, command, args=(), document=None):
        body = {"command": command, "args": list(args)}
        if document is not None:
            body["input"] = document
        return self.call("POST", "/api/command", body)

    def wait_ready(self):
        """The register answers (kktd opens its ports once at start)."""
        for _ in range(100):
            status, r = self.command("clock")
            if status == 200 and r["outcome"] == "ok":
                return
            time.sleep(0.1)
        raise RuntimeError("the register did not answer: %r" % (r,))

    def prepare_day(self):
        """Serial number, registration and an open shift, as a day begins."""
        self.wait_ready()
        with open(os.path.join(DAY, "registration.json"), encoding="utf-8") as f:
            registration = json.load(f)
        for command, args, doc in [("serial", ["00000000000000012345"], None),
                                   ("register", [], registration), ("shift open", [], None)]:
            status, r = self.command(command, args, doc)
            if status != 200 or r["outcome"] != "ok":
                raise RuntimeError("%s failed: %r" % (command, r))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=20)
        return self.proc.returncode, out
