"""The kkt register for testers' scripts.

    from kkt_register import Register
    reg = Register("/dev/ttyACM0")          # or the host port of a bench
    reg.shift_open()
    reg.receipt({"kind": "sale", "items": [{"name": "Чай", "price": "50.00", "vat": "20%"}]})

Every host command goes through kktctl (its commands by name and its
receipt plan, docs/receipt-json.md), so a script sends nothing a host could
not. `Bench` starts the register on a bench (kkt-bench); the pytest plugin
gives both as fixtures."""
from kkt_register.bench import Bench
from kkt_register.register import Register, RegisterError

__all__ = ["Bench", "Register", "RegisterError"]
