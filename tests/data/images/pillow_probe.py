#!/usr/bin/python3
# Reads each image named on the command line with Pillow and prints one JSON line per image: its size,
# Pillow's mode, whether it has alpha, and (when an output folder is given with -o) its first frame's
# pixels as raw RGBA bytes in OUT/<index>.rgba.
import json
import sys

from PIL import Image

args = sys.argv[1:]
out = None
if args[:1] == ["-o"]:
    out, args = args[1], args[2:]
for index, path in enumerate(args):
    try:
        with Image.open(path) as im:
            im.load()
            alpha = "A" in im.mode or "transparency" in im.info
            line = {"path": path, "width": im.width, "height": im.height, "mode": im.mode, "alpha": alpha}
            if out:
                rgba = im.convert("RGBA") if im.mode not in ("I;16", "I;16B", "I") else im.point(lambda v: v / 257).convert("RGBA")
                with open(f"{out}/{index}.rgba", "wb") as f:
                    f.write(rgba.tobytes())
    except Exception as e:  # Pillow cannot read it
        line = {"path": path, "error": str(e)}
    print(json.dumps(line))
