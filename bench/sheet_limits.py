"""Peak memory of file_import on small files whose records would pass the largest answer (refused before
they are built; among them the files of workbook_fixtures.py's "budget" set, whose answers take more than
their values' raw bytes, with long tokens and a large string table), on far corners of a sheet (two records from a used range of millions of cells) and on two
sheets below the limit (100,000 rows of ten 63-character texts from a 524-byte .ods; 1,000,000 rows of ten
numbers; and the many small values of workbook_fixtures.py's "held" set), each beside the answer's size: headless (command-runner, its peak resident memory) and in the
real shell, called from its page (the shell's own process and its web process, peak over idle, VmHWM reset
through clear_refs before each call). The last line is the median ratio of the shell's peak over idle to
the answer for the sheets below the limit. Run inside a display and a D-Bus session (sheet_limits.sh).

Usage: sheet_limits.py --build DIR --source DIR
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from page_app import dev_key  # noqa: E402
from process_tree import web_processes_of  # noqa: E402
from report_server import ReportServer  # noqa: E402
from shell_bundle import pack  # noqa: E402
from shell_and_bare import stop  # noqa: E402
from large_replies import calls_script, reset_peak, status_kib  # noqa: E402

MiB = 1024 * 1024


def below_limit(folder):
    """The two sheets below the limit."""
    head = ('<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">'
            '<office:body><office:spreadsheet><table:table table:name="S">')
    header = "<table:table-row>" + "".join(
        f'<table:table-cell office:value-type="string"><text:p>c{j}</text:p></table:table-cell>' for j in range(10)) + "</table:table-row>"
    body = ('<table:table-row table:number-rows-repeated="100000"><table:table-cell table:number-columns-repeated="10" '
            f'office:value-type="string"><text:p>{"r" * 63}</text:p></table:table-cell></table:table-row>')
    with zipfile.ZipFile(f"{folder}/below.ods", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", head + header + body + "</table:table></office:spreadsheet></office:body></office:document-content>")
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    columns = "ABCDEFGHIJ"
    with zipfile.ZipFile(f"{folder}/numbers.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   f'xmlns:r="{rel}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as out:
            out.write(b'<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>')
            out.write(('<row r="1">' + "".join(f'<c r="{c}1" t="inlineStr"><is><t>{c}</t></is></c>' for c in columns) + "</row>").encode())
            for r in range(2, 1000002):
                out.write(("<row r=\"%d\">" % r + "".join('<c r="%s%d"><v>%d</v></c>' % (c, r, (r * 7 + j) % 1000)
                                                          for j, c in enumerate(columns)) + "</row>").encode())
            out.write(b"</sheetData></worksheet>")


def web_processes(pid):
    """The web processes of a program that runs WebKit without its sandbox (they are its children)."""
    return [web for web, _ in web_processes_of(pid)]


def headless(runner, path, work):
    """(answer bytes, error, peak resident bytes) of one file_import in its own command-runner."""
    request = os.path.join(work, "request.json")
    with open(request, "w") as f:
        json.dump({"request": {"file_path": path}}, f)
    answer, peak = os.path.join(work, "answer.json"), os.path.join(work, "peak")
    with open(answer, "wb") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak, runner, "file_import", json.dumps({"request": {"file_path": path}})], stdout=out, check=True)
    size = os.path.getsize(answer)
    with open(answer, "rb") as f:
        head = f.read(4096).decode("utf-8", "replace")
    os.remove(answer)
    error = "" if '"success":true' in head else head.split('"error":', 1)[-1].split(',"timestamp"', 1)[0]
    with open(peak) as f:
        return size, error, int(f.read().split()[-1]) * 1024


def in_shell(build, source, files, work):
    """{name: (shell peak over idle, web peak over idle, ms, error)} of file_import called from the page."""
    reports = ReportServer()
    process = None
    try:
        calls = [{"name": os.path.basename(p), "cmd": "file_import", "args": {"request": {"file_path": p}}} for p in files]
        page = os.path.join(work, "page")
        os.makedirs(page)
        with open(os.path.join(page, "index.html"), "w") as f:
            f.write('<!doctype html><html><head><meta charset="utf-8"><title>sheets</title></head>'
                    '<body><script src="calls.js"></script></body></html>')
        with open(os.path.join(page, "calls.js"), "w") as f:
            f.write(calls_script(reports.url, calls, runs=1, settle=4, sizes=False))
        with open(os.path.join(page, "app-config.json"), "w") as f:
            json.dump({"title": "sheets", "version": "1"}, f)
        bundled = os.path.join(work, "sheets")
        pack(build, page, bundled, dev_key(source))
        env = dict(os.environ)
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        for name in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env[name] = os.path.join(work, name.lower())
        with open(os.path.join(work, "shell.stderr"), "wb") as log:
            process = subprocess.Popen([bundled], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=log)
        figures = {}
        for call in calls:
            reports.wait_for("before", process, 600)
            webs = web_processes(process.pid)
            idle = status_kib(process.pid, "VmRSS")
            web_idle = sum(status_kib(w, "VmRSS") for w in webs)
            for pid in [process.pid] + webs:
                reset_peak(pid)
            done = reports.wait_for("done", process, 600)
            peak = status_kib(process.pid, "VmHWM") - idle
            web_peak = sum(status_kib(w, "VmHWM") for w in webs) - web_idle
            figures[call["name"]] = (peak, web_peak, float(done["ms"]), done.get("error", ""))
        reports.wait_for("finished", process, 600)
        return figures
    finally:
        if process:
            stop(process)
        reports.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tamrik-sheet-limits-")
    try:
        data = os.path.join(work, "data")
        os.makedirs(data)
        for mode in ("oversized", "budget", "held"):
            subprocess.run(["/usr/bin/python3", os.path.join(args.source, "tests", "support", "workbook_fixtures.py"), data, mode],
                           check=True)
        below_limit(data)
        names = ["rows.ods", "long-cell.ods", "long-title.xlsx", "long-title.csv", "corners.xls", "corners.xlsx",
                 "corners.xlsb", "below.ods", "numbers.xlsx",
                 # answers larger than their values' raw bytes, long tokens, large string tables the sheet does not
                 # show, blank cells repeated millions of times, an error about a long text
                 "floats.ods", "date.ods", "titles.ods", "empty-titles.csv", "control.csv", "runs.xlsx", "escapes.xlsx",
                 "quotes.xls", "sheets.xlsx", "sparse.xlsx", "tag.xlsx", "table.xlsx", "many-strings.xlsx",
                 "blank-copies.ods", "long-number.xlsx",
                 # many small values, held as the answer writes them: a line of commas, lines of empty fields,
                 # millions of equal titles, a million rows of short numbers, a sparse sheet of nulls
                 "commas.csv", "blank-lines.csv", "same-titles.csv", "ones.ods", "sparse-wide.xlsx"]
        files = [os.path.join(data, n) for n in names]
        answers = {}
        print("headless (command-runner): file, its size, the answer, peak resident memory of the process, and the peak over")
        print("the answer (over the largest answer, 256 MiB, for a refused file)")
        for path in files:
            size, error, peak = headless(os.path.join(args.build, "command-runner"), path, work)
            answers[os.path.basename(path)] = (size, error)
            print("  %-16s %9d B  answer %8.1f MiB  peak %7.1f MiB  x%5.2f  %s"
                  % (os.path.basename(path), os.path.getsize(path), size / MiB, peak / MiB,
                     peak / (256 * MiB if error else size), error[:90]), flush=True)
        print("real shell: peak over idle of the shell's process and of its web process")
        ratios = []
        for name, (peak, web_peak, ms, error) in in_shell(args.build, args.source, files, work).items():
            size = answers[name][0]
            print("  %-16s %7.0f ms  shell +%7.1f MiB  web +%7.1f MiB  answer %7.1f MiB  %s"
                  % (name, ms, peak / MiB, web_peak / MiB, size / MiB, error[:100]), flush=True)
            if name in ("below.ods", "numbers.xlsx", "same-titles.csv", "ones.ods", "sparse-wide.xlsx"):
                ratios.append(peak / size)
        print("shell's peak over idle / answer, sheets below the limit (median): %.2f" % statistics.median(ratios))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
