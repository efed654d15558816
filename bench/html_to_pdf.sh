#!/usr/bin/env bash
# html_to_pdf of a 50-page HTML report (headings, paragraphs and a table on each A4 page) beside headless
# Chromium's --print-to-pdf of the same file, in the same run and the same display. Each conversion is a
# process of its own, start-up included. Both PDFs are checked with poppler first (50 pages, the report's
# text). Prints the ratio (ours / Chromium) last; the target is at most 1.0.
# Usage: bench/html_to_pdf.sh [build folder]   (default: build)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi
source "$(dirname "$0")/common.sh"
built_folder "$build" bench/html-to-pdf-bench
bench="$build/bench/html-to-pdf-bench"
if ! command -v chromium >/dev/null; then
  # Debian's browser, for this measurement only (the tests do not need it).
  if [ "$(id -u)" = 0 ]; then apt-get install -y -q chromium >/dev/null; else sudo apt-get install -y -q chromium >/dev/null; fi
fi
command -v pdfinfo >/dev/null || { echo "no pdfinfo (poppler-utils, scripts/install-deps installs it)" >&2; exit 1; }
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

report="$work/report.html"
/usr/bin/python3 - "$report" <<'PY'
import random, sys
random.seed(50)
words = "revenue quarter region margin forecast supplier invoice budget growth customer order account".split()
def sentence(n):
    return " ".join(random.choice(words) for _ in range(n)).capitalize() + "."
parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>Report</title><style>",
         "@page { size: A4; margin: 10mm } body { font: 11pt serif } h1 { font: bold 16pt sans-serif }",
         "table { border-collapse: collapse; width: 100% } td, th { border: 1px solid #888; padding: 2px 4px }",
         "th { background: #dde } section { break-after: page } section:last-child { break-after: auto }",
         "</style></head><body>"]
for page in range(1, 51):
    parts.append(f"<section><h1>Section {page}: regional figures</h1><p>{sentence(60)}</p>")
    parts.append("<table><tr><th>Region</th><th>Orders</th><th>Revenue</th><th>Margin</th></tr>")
    for row in range(20):
        parts.append(f"<tr><td>Region {page}-{row}</td><td>{random.randint(10, 999)}</td>"
                     f"<td>{random.randint(1000, 99999)}.{random.randint(0, 99):02d}</td><td>{random.randint(1, 40)}%</td></tr>")
    parts.append(f"</table><p>{sentence(40)}</p></section>")
parts.append("</body></html>")
open(sys.argv[1], "w").write("".join(parts))
PY

ours="$bench $report $work/ours.pdf"
peer="env XDG_CONFIG_HOME=$work/chromium-config chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --password-store=basic --user-data-dir=$work/chromium-profile --print-to-pdf=$work/peer.pdf file://$report"
$ours
$peer 2>/dev/null
for pdf in "$work/ours.pdf" "$work/peer.pdf"; do
  pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
  [ "$pages" = 50 ] || { echo "$pdf has $pages pages, not 50" >&2; exit 1; }
  [[ $(pdftotext "$pdf" -) == *"Section 50: regional"* ]] || { echo "$pdf lacks the report's text" >&2; exit 1; }
done
compare ours "$ours" chromium "$peer"
