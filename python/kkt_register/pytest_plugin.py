"""pytest fixtures: `bench`, the register on a bench of its own for each
test (emulators and kktd under a private root, stopped afterwards), and
`register`, its Register with a serial number, a registration and an open
shift, ready to sell.

    def test_sale(register):
        assert register.receipt({"kind": "sale", "items": [...]})["fd"] > 0

kkt-bench is found by --kkt-bench, $KKT_BENCH or PATH."""
import json
import os

import pytest

from kkt_register.bench import Bench

# A registration for the fixture's register, as a day begins.
REGISTRATION = {
    "inn": "7707083893", "reg_number": "0000000001054223", "tax_systems": ["osn"],
    "ofd_inn": "7704211201", "ofd_name": "ООО Первый ОФД", "user": "ООО Ромашка",
    "address": "г. Москва, ул. Садовая, 1", "place": "Магазин у дома",
    "fns_site": "www.nalog.gov.ru", "email": "kassa@romashka.ru",
}
SERIAL = "00000000000000012345"


def pytest_addoption(parser):
    parser.addoption("--kkt-bench", default=None, help="the kkt-bench program")
    parser.addoption("--kkt-registration", default=None,
                     help="registration JSON for the register fixture (default: a built-in one)")


@pytest.fixture
def bench(request):
    b = Bench(request.config.getoption("--kkt-bench") or os.environ.get("KKT_BENCH"))
    try:
        b.wait_ready()
        yield b
    finally:
        code = b.stop()
        assert code == 0, "kkt-bench did not stop cleanly (%s)" % code


@pytest.fixture
def register(bench, request):
    path = request.config.getoption("--kkt-registration")
    registration = REGISTRATION
    if path:
        with open(path, encoding="utf-8") as f:
            registration = json.load(f)
    reg = bench.register
    reg.serial(SERIAL)
    reg.register(registration)
    reg.shift_open()
    return reg
