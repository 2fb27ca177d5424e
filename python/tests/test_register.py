"""The package against the register on a bench: commands by name, the
receipt plan, refusals as exceptions, and the bench's own switches."""
import os
import shutil
import subprocess
import sys

import pytest

from kkt_register import RegisterError

SALE = {"kind": "sale", "items": [{"name": "Чай", "price": "50.00", "vat": "10%"}],
        "payments": {"cash": "50.00"}}


def test_a_receipt_sold_by_name_is_signed_and_printed(register, bench):
    fd_before = bench.fs()["last_document"]
    reply = register.receipt(SALE)
    assert (reply["fd"], reply["total"]) == (fd_before + 1, "50.00")
    assert bench.fs()["last_document"] == fd_before + 1
    printed = [d for d in bench.paper() if d["fd"] == reply["fd"]]
    assert printed and printed[0]["type"] == "receipt"
    # Commands with arguments and with spaces in their names.
    assert register.cash_in("100.00") is not None
    assert register.copy(reply["fd"]) is not None


def test_a_refusal_raises_with_the_registers_code(register, bench):
    bench.printer("paper-end")
    with pytest.raises(RegisterError) as e:
        register.receipt(SALE)
    assert e.value.outcome == "refused" and e.value.code
    bench.printer("ready")
    assert register.receipt(SALE)["fd"] > 0
    # Bad input is kktctl's own refusal: nothing was sent.
    outcome, _ = register.run("receipt", document=dict(SALE, colour="red"), check=False)
    assert outcome == "bad-input"
    with pytest.raises(AttributeError):
        register.format_everything


def test_after_a_power_cut_the_fs_keeps_its_documents(register, bench):
    fd = register.receipt(SALE)["fd"]
    bench.power_cut()
    assert bench.fs()["last_document"] == fd
    assert register.receipt(SALE)["fd"] == fd + 1


def test_the_package_installs_with_pip(tmp_path):
    pytest.importorskip("pip")  # with setuptools, as python3-pip brings it
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    tree = tmp_path / "tree"
    shutil.copytree(here, tree, ignore=shutil.ignore_patterns("tests", "__pycache__"))
    target = tmp_path / "site"
    run = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps",
                          "--no-index", "--no-build-isolation", "--target", str(target),
                          str(tree)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    entry = (target / "kkt_register-1.0.dist-info" / "entry_points.txt").read_text()
    assert "kkt_register.pytest_plugin" in entry
