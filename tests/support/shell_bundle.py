"""Packs a bundle folder onto a built tamrik-shell with the bundle tool, as the shell's users do: shared by
the end-to-end harness and the benchmarks that run the real shell."""

import os
import subprocess


def pack(build, app_dir, out, key, timeout=None):
    """Writes the executable `out`: the built folder's shell with `app_dir` signed by the private `key`.
    Gives `out`; fails with the tool's own words."""
    done = subprocess.run([os.path.join(build, "tamrik-bundle"), "pack", "--key", key,
                           "--shell", os.path.join(build, "src", "tamrik-shell"), "--app", app_dir, "--out", out],
                          capture_output=True, text=True, errors="replace", timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError("tamrik-bundle pack %s failed with status %d: %s" % (app_dir, done.returncode,
                                                                                done.stderr + done.stdout))
    return out
