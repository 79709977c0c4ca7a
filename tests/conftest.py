import os
import sys

os.environ.setdefault("MPLBACKEND", "Agg")

# Test-only stand-ins (the AutoML library cannot be installed on this Python);
# first on the path so they are importable before any module that binds them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "stubs"))
