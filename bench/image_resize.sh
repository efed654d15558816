#!/usr/bin/env bash
# image_resize of a 6000 x 4000 JPEG to 1500 x 1000 ("inside"), written as PNG, beside libvips
# (`vips resize` with the Lanczos3 kernel) and ImageMagick (`convert -filter Lanczos -resize`) doing the
# same in the same run. Prints both ratios last (ours / peer; the targets: below 1.0 for ImageMagick,
# at most 1.5 for vips).
# Usage: bench/image_resize.sh [build folder]   (default: build)
source "$(dirname "$0")/common.sh"
photo="$work/photo.jpg"
# A deterministic photo-like 6000 x 4000 JPEG: a Debian wallpaper scaled up, with grain.
/usr/bin/python3 - "$photo" <<'PY'
import random, sys
from PIL import Image, ImageChops
random.seed(5)
base = Image.open("/usr/share/backgrounds/gnome/adwaita-d.webp").convert("RGB").resize((6000, 4000), Image.BICUBIC)
grain = Image.effect_noise((6000, 4000), 24).convert("RGB")
ImageChops.add(base, grain, scale=1.0, offset=-100).save(sys.argv[1], quality=90)
PY
request="{\"request\":{\"input_path\":\"$photo\",\"output_path\":\"$work/ours.png\",\"width\":1500,\"height\":1000,\"fit\":\"inside\"}}"
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$work/result.json" \
  -n ours "$RUNNER image_resize '$request'" \
  -n vips "vips resize $photo $work/vips.png 0.25 --kernel lanczos3" \
  -n imagemagick "convert $photo -filter Lanczos -resize 1500x1000 $work/magick.png"
jq -r '
  (.results[] | select(.command == "ours") | .mean) as $ours |
  (.results[] | select(.command == "vips") | .mean) as $vips |
  (.results[] | select(.command == "imagemagick") | .mean) as $im |
  "ratio (ours/imagemagick): \(($ours / $im * 1000 | round) / 1000)\nratio (ours/vips): \(($ours / $vips * 1000 | round) / 1000)"' \
  "$work/result.json"
