#!/usr/bin/python3
"""Stands in for a desktop launcher (xdg-open, gio, ...): appends its name, its arguments and where its
standard input points to the file named by TAMRIK_LAUNCH_RECORD, then exits with status 3 (a launcher
that started but failed to open the target)."""

import json
import os
import sys

with open(os.environ["TAMRIK_LAUNCH_RECORD"], "a", encoding="utf-8") as f:
    f.write(json.dumps({"name": os.path.basename(sys.argv[0]), "args": sys.argv[1:],
                        "stdin": os.readlink("/proc/self/fd/0")}) + "\n")
sys.exit(3)
