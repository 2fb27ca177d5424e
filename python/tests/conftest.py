# The plugin from this tree, unless it is installed already (then pytest
# has it from its entry point).
import importlib.metadata
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
try:
    importlib.metadata.distribution("kkt-register")
    pytest_plugins = []
except importlib.metadata.PackageNotFoundError:
    pytest_plugins = ["kkt_register.pytest_plugin"]
