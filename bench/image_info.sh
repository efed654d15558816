#!/usr/bin/env bash
# image_info on a folder of 200 mixed images (PNG, JPEG, GIF, WebP, BMP, TIFF; 0.3 to 2 megapixels, some with
# EXIF) beside Pillow opening and loading the same files, in the same run. Prints the ratio
# (ours / Pillow) last; the target is at most 1.0.
# Usage: bench/image_info.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
built_folder "$build" bench/image-info-bench
bench="$build/bench/image-info-bench"
images="$work/images"
mkdir -p "$images"
/usr/bin/python3 - "$images" <<'PY'
import random, sys
from PIL import Image, ImageFilter
random.seed(11)
folder = sys.argv[1]
kinds = [("png", {}), ("jpg", {"quality": 85}), ("gif", {}), ("webp", {"quality": 80}), ("bmp", {}), ("tif", {"compression": "tiff_lzw"})]
sizes = [(640, 480), (800, 600), (1024, 768), (1280, 720), (1600, 1200)]
base = {}
for size in sizes:
    noise = Image.effect_noise(size, 40).filter(ImageFilter.GaussianBlur(2))
    grad = Image.linear_gradient("L").resize(size)
    base[size] = Image.merge("RGB", (noise, grad, grad.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))
for i in range(200):
    ext, options = kinds[i % len(kinds)]
    size = sizes[(i // len(kinds)) % len(sizes)]
    im = base[size]
    if i % 7 == 0:
        im = im.convert("RGBA") if ext in ("png", "webp", "tif") else im
    if ext == "jpg" and i % 2 == 0:
        exif = Image.Exif()
        exif[271], exif[272], exif[274], exif[306] = "Canon", "EOS", 6, "2016:09:05 12:34:56"
        options = dict(options, exif=exif)
    im.save(f"{folder}/img{i:03d}.{ext}", **options)
PY
peer="$work/pillow_load.py"
cat > "$peer" <<'PY'
import os, sys
from PIL import Image
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with Image.open(os.path.join(folder, name)) as im:
        im.load()
        im.getexif()
PY
"$bench" "$images"
compare ours "$bench $images" pillow "/usr/bin/python3 $peer $images"
