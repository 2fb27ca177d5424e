"""The register on a bench: kkt-bench started under a private device root
(the FS emulator, the virtual printer, the USB link and kktd), with its JSON
API for what a host cannot do: faults, conditions, the paper, a power cut."""
import json
import os
import re
import shutil
import signal
import subprocess
import time
import urllib.error
import urllib.request

from kkt_register.register import Register


class Bench:
    def __init__(self, program=None, paper_mm=80):
        self.program = program or os.environ.get("KKT_BENCH") or shutil.which("kkt-bench")
        if not self.program:
            raise FileNotFoundError("kkt-bench: give its path or set KKT_BENCH")
        self.proc = subprocess.Popen([self.program, "--port", "0", "--paper", str(paper_mm)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"(http://[^/\s]+/)\S* \(device root ([^,]+), host port ([^)]+)\)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("kkt-bench did not start: " + line + self.proc.stdout.read())
        self.url, self.root, self.host_port = m.groups()
        kktctl = os.path.join(os.path.dirname(os.path.abspath(self.program)), "kktctl")
        self.register = Register(self.host_port, kktctl if os.path.exists(kktctl) else None)

    def call(self, method, path, body=None):
        """The JSON answer of one API request; HTTP errors raise."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path.lstrip("/"), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=300) as r:
            return json.loads(r.read())

    def wait_ready(self, seconds=15):
        """The register answers its host."""
        until = time.monotonic() + seconds
        while True:
            outcome, _ = self.register.run("clock", check=False)
            if outcome == "ok":
                return
            if time.monotonic() > until:
                raise RuntimeError("the register did not answer: " + outcome)
            time.sleep(0.1)

    # ---- what a host cannot do
    def fs(self):
        return self.call("GET", "/api/fs")

    def fault(self, effect, command="any", count=1, value=None):
        body = {"effect": effect, "command": command, "count": count}
        if value is not None:
            body["value"] = value
        return self.call("POST", "/api/fs/faults", body)

    def printer(self, state):
        return self.call("POST", "/api/printer", {"state": state})

    def paper(self):
        return self.call("GET", "/api/documents")

    def power_cut(self):
        state = self.call("POST", "/api/power-cut")
        self.wait_ready()
        return state

    def stop(self):
        """SIGTERM: kktd stopped, the root removed; kkt-bench's exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.communicate()
        return self.proc.returncode
