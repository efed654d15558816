"""Shared by the benchmarks whose page runs in the real shell: writes a bundle folder of one page that loads
the given script, packs it onto the built shell with the development key and starts the shell on it."""

import json
import os
import subprocess

INDEX_HTML = """<!doctype html><html><head><meta charset="utf-8"><title>%s</title></head>
<body><script src="bench.js"></script></body></html>"""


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
    subprocess.run([os.path.join(build, "tamrik-bundle"), "pack", "--key",
                    os.path.join(source, "keys", "dev-bundle-key.pem"), "--shell",
                    os.path.join(build, "src", "tamrik-shell"), "--app", app, "--out", exe],
                   check=True, capture_output=True)
    env = dict(os.environ, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
    return subprocess.Popen([exe], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
