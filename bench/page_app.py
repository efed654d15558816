"""Shared by the benchmarks whose page runs in the real shell: writes a bundle folder of one page that loads
the given script, packs it onto the built shell with the development key and starts the shell on it."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from shell_bundle import pack  # noqa: E402  (the bundle packed onto the built shell)

INDEX_HTML = """<!doctype html><html><head><meta charset="utf-8"><title>%s</title></head>
<body><script src="bench.js"></script></body></html>"""


def dev_key(source):
    """The development key of the source tree, which the built shell trusts."""
    return os.path.join(source, "keys", "dev-bundle-key.pem")


def start_page_app(build, source, folder, title, script):
    """The running shell (a Popen) whose page, titled `title`, runs `script`; its files go into `folder`."""
    app = os.path.join(folder, "app")
    os.makedirs(app)
    files = {"index.html": INDEX_HTML % title, "bench.js": script,
             "app-config.json": json.dumps({"title": title, "version": "1"})}
    for name, text in files.items():
        with open(os.path.join(app, name), "w") as f:
            f.write(text)
    exe = os.path.join(folder, "bench-app")
    pack(build, app, exe, dev_key(source))
    env = dict(os.environ, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
    return subprocess.Popen([exe], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
