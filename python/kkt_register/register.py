"""The register's host commands by name, through kktctl."""
import json
import shutil
import subprocess

# kktctl's exit codes, by what they mean.
OUTCOMES = {0: "ok", 1: "refused", 2: "bad-input", 3: "port", 4: "no-answer", 5: "bad-answer"}

# Commands that take a document (the receipt plan and its kin) as JSON.
DOCUMENTS = ("register", "reregister", "receipt", "correction")


class RegisterError(Exception):
    """A command that did not succeed: the outcome, kktctl's reply and its
    standard error. `code` is the register's result code when it refused."""

    def __init__(self, command, outcome, reply, stderr):
        self.command, self.outcome, self.reply, self.stderr = command, outcome, reply, stderr
        result = (reply or {}).get("result") or {}
        self.code = result.get("code")
        detail = "%s %s" % (self.code, result.get("name", "")) if self.code else stderr.strip()
        super().__init__("%s: %s (%s)" % (command, outcome, detail))


class Register:
    """One register on a port. Each method runs one kktctl command and gives
    its JSON reply; a command that does not succeed raises RegisterError.

    The command names are kktctl's with spaces as underscores (shift_open,
    cash_in, printer_setting_read, ...); their arguments are kktctl's, as
    strings or numbers (`reg.cash_in("100.00")`, `reg.copy(3)`), options as
    keywords (`reg.print(text="Hello", cut=True)`)."""

    COMMANDS = ("status", "clock", "cashier list", "cashier write", "setting read",
                "setting write", "printer-setting read", "printer-setting write", "serial",
                "register", "reregister", "shift open", "shift close", "report", "receipt",
                "correction", "cash in", "cash out", "archive", "copy", "fs-close", "print",
                "raw", "resend")

    def __init__(self, port, kktctl=None, timeout=240):
        self.port = port
        self.kktctl = kktctl or shutil.which("kktctl") or "kktctl"
        self.timeout = timeout  # seconds for one command, settling included

    def run(self, command, *args, document=None, check=True, **options):
        """Runs `command` ("shift open") with its arguments; (outcome, reply)
        with check=False, else the reply (raising when it did not succeed)."""
        argv = [self.kktctl, "--port", self.port, "--json"] + command.split()
        for key, value in options.items():
            flag = "--" + key.replace("_", "-")
            if value is True:
                argv.append(flag)
            elif value not in (None, False):
                argv += [flag, str(value)]
        argv += [str(a) for a in args]
        stdin = None
        if command in DOCUMENTS:
            if document is None:
                raise ValueError("%s needs its document" % command)
            stdin = document if isinstance(document, str) else json.dumps(document,
                                                                           ensure_ascii=False)
            argv.append("-")
        run = subprocess.run(argv, input=stdin, capture_output=True, text=True,
                             timeout=self.timeout)
        lines = run.stdout.strip().splitlines()
        try:
            reply = json.loads(lines[-1]) if lines else None
        except ValueError:
            reply = None
        outcome = OUTCOMES.get(run.returncode, "failed")
        if check and outcome != "ok":
            raise RegisterError(command, outcome, reply, run.stderr)
        return reply if check else (outcome, reply)

    def __getattr__(self, name):
        command = name.replace("_", " ")
        if command not in self.COMMANDS:
            # printer_setting_read -> "printer-setting read", fs_close -> "fs-close"
            dashed = command.replace("printer setting", "printer-setting").replace(
                "fs close", "fs-close")
            if dashed not in self.COMMANDS:
                raise AttributeError(name)
            command = dashed
        if command in DOCUMENTS:
            return lambda document, **options: self.run(command, document=document, **options)
        return lambda *args, **options: self.run(command, *args, **options)
