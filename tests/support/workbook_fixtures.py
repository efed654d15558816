#!/usr/bin/python3
"""Writes one small workbook as .xlsx, .ods, .xls and .xlsb, each format's parts written out here record by
record, so that each edge case is in the file as the format stores it: the used range starting at C3, dates
and the serials 59, 60 and 61, [h]:mm durations, shared and inline strings, error cells, formulas with cached
values, a merged cell, a hidden sheet, sheet names with spaces and non-ASCII letters. Also a workbook on the
1904 date system in the three formats that have one. xlwt only wraps the .xls stream in its OLE2 container.

  workbook_fixtures.py FOLDER             the workbooks above
  workbook_fixtures.py FOLDER hostile     damaged and hostile workbooks
  workbook_fixtures.py FOLDER amplified   small workbooks whose texts expand to gigabytes, in the four formats
  workbook_fixtures.py FOLDER records     an .xls with records other writers put in BIFF8 sheets
  workbook_fixtures.py FOLDER cut-texts   .xls files whose format and sheet name texts are a character short
  workbook_fixtures.py FOLDER strings     an .xlsx of shared and inline strings with the string type's escapes
  workbook_fixtures.py FOLDER oversized   small files whose records would pass the largest answer, and far
                                          corners whose records are small
  workbook_fixtures.py FOLDER budget      small files whose answers take more than their values' raw bytes:
                                          repeated numbers, dates and titles, escapes, sheet lists, long tags
"""
import io
import struct
import sys
import warnings
import zipfile
from xml.sax.saxutils import escape, quoteattr

SHEETS = ["Résumé 2024", "Hidden one", "Last"]
HEADER = ["Name", "When", "Span", "Count", "Flag", "Check"]
# Cells of the first sheet from C3: (kind, value); kinds: s text, d date serial, t duration serial (days),
# n number, f formula number, fs formula text, b boolean, e error.
DATA = [
    [("s", "Ann"), ("d", 45306), ("t", 1.5), ("n", 30), ("b", True), ("e", "#DIV/0!")],
    [("i", "Bob"), ("dt", 45306.5), ("t", 0.5), ("f", 42), ("b", False), ("e", "#N/A")],
    [("s", "Cid"), ("d", 59)],
    [("s", "Dee"), ("d", 60)],
    [("s", "Eve"), ("d", 61), None, ("fs", "Hi")],
]
SERIAL_1904 = 43844  # 2024-01-15 counted from 1904-01-01
ISO = {45306: "2024-01-15", 45306.5: "2024-01-15T12:00:00", 59: "1900-02-28", 60: "1900-02-28", 61: "1900-03-01"}
ERROR_CODES = {"#DIV/0!": 0x07, "#N/A": 0x2A}
# Number formats: 164 yyyy-mm-dd (dates), 165 [h]:mm (durations), 22 built-in date and time.
STYLE_OF = {"d": 1, "t": 2, "dt": 3}
XF_FORMATS = [0, 164, 165, 22]
CUSTOM_FORMATS = {164: "yyyy-mm-dd", 165: "[h]:mm"}


DATE1904_ATTRIBUTE = ' date1904="1"'
HIDDEN_ATTRIBUTE = ' state="hidden"'


def col_name(c):
    name = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        name = chr(65 + r) + name
    return name


def first_sheet_cells():
    """(row, col, kind, value) with the header as text, from C3."""
    out = [(2, 2 + j, "s", title) for j, title in enumerate(HEADER)]
    for i, row in enumerate(DATA):
        for j, cell in enumerate(row):
            if cell:
                out.append((3 + i, 2 + j, cell[0], cell[1]))
    return out


# ---- .xlsx ----
def xlsx(path, date1904=False):
    shared = []
    def sst(text):
        if text not in shared:
            shared.append(text)
        return shared.index(text)
    def sheet_xml(cells, merge=None):
        rows = {}
        for r, c, kind, value in cells:
            ref = f"{col_name(c)}{r + 1}"
            if kind == "s":
                xml = f'<c r="{ref}" t="s"><v>{sst(value)}</v></c>'
            elif kind == "i":
                xml = f'<c r="{ref}" t="inlineStr"><is><r><t>{escape(value[:1])}</t></r><r><t>{escape(value[1:])}</t></r></is></c>'
            elif kind in STYLE_OF:
                xml = f'<c r="{ref}" s="{STYLE_OF[kind]}"><v>{value}</v></c>'
            elif kind == "n":
                xml = f'<c r="{ref}"><v>{value}</v></c>'
            elif kind == "f":
                xml = f'<c r="{ref}"><f>6*7</f><v>{value}</v></c>'
            elif kind == "fs":
                xml = f'<c r="{ref}" t="str"><f>"H"&amp;"i"</f><v>{value}</v></c>'
            elif kind == "b":
                xml = f'<c r="{ref}" t="b"><v>{int(value)}</v></c>'
            elif kind == "e":
                xml = f'<c r="{ref}" t="e"><f>1/0</f><v>{escape(value)}</v></c>'
            rows.setdefault(r, []).append(xml)
        body = "".join(f'<row r="{r + 1}">{"".join(cs)}</row>' for r, cs in sorted(rows.items()))
        # a styled empty cell far off: formatting alone does not widen the used range
        body += '<row r="40"><c r="Z40" s="1"/></row>'
        merged = f'<mergeCells count="1"><mergeCell ref="{merge}"/></mergeCells>' if merge else ""
        return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                f'<dimension ref="A1"/><sheetData>{body}</sheetData>{merged}</worksheet>')
    cells = first_sheet_cells() if not date1904 else [(0, 0, "s", "When"), (1, 0, "d", SERIAL_1904)]
    sheets = [sheet_xml(cells, "H8:I8")]
    if not date1904:
        sheets += [sheet_xml([(0, 0, "s", "x"), (1, 0, "n", 1)]), sheet_xml([])]
    names = SHEETS if not date1904 else ["Dates"]
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    wb = (f'<?xml version="1.0" encoding="UTF-8"?><workbook {ns}>'
          f'<workbookPr{DATE1904_ATTRIBUTE if date1904 else ""}/><sheets>'
          + "".join(f'<sheet name={quoteattr(n)} sheetId="{i + 1}"{HIDDEN_ATTRIBUTE if i == 1 else ""} r:id="rId{i + 1}"/>'
                    for i, n in enumerate(names))
          + "</sheets></workbook>")
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    wb_rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               + "".join(f'<Relationship Id="rId{i + 1}" Type="{rel}/worksheet" Target="worksheets/sheet{i + 1}.xml"/>' for i in range(len(names)))
               + f'<Relationship Id="rS" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>'
               + f'<Relationship Id="rT" Type="{rel}/styles" Target="/xl/styles.xml"/></Relationships>')
    styles = ('<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              '<numFmts count="2">' + "".join(f'<numFmt numFmtId="{k}" formatCode={quoteattr(v)}/>' for k, v in CUSTOM_FORMATS.items())
              + '</numFmts><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
              '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
              '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
              '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
              f'<cellXfs count="{len(XF_FORMATS)}">' + "".join(f'<xf numFmtId="{f}" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>' for f in XF_FORMATS)
              + '</cellXfs></styleSheet>')
    sst_xml = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
               + "".join(f"<si><t>{escape(t)}</t><rPh sb=\"0\" eb=\"1\"><t>reading</t></rPh></si>" for t in shared) + "</sst>")
    types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
             + "".join(f'<Override PartName="/xl/worksheets/sheet{i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' for i in range(len(names)))
             + '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
             '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>')
    root_rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", root_rels)
        z.writestr("xl/workbook.xml", wb)
        z.writestr("xl/_rels/workbook.xml.rels", wb_rels)
        for i, s in enumerate(sheets):
            z.writestr(f"xl/worksheets/sheet{i + 1}.xml", s)
        z.writestr("xl/sharedStrings.xml", sst_xml)
        z.writestr("xl/styles.xml", styles)


# ---- .ods ----
def ods(path):
    def cell(kind, value):
        if kind in ("s", "i"):
            return f'<table:table-cell office:value-type="string"><text:p>{escape(value)}</text:p></table:table-cell>'
        if kind in ("d", "dt"):
            return f'<table:table-cell office:value-type="date" office:date-value="{ISO[value]}"><text:p>x</text:p></table:table-cell>'
        if kind == "t":
            seconds = round(value * 86400)
            return f'<table:table-cell office:value-type="time" office:time-value="PT{seconds // 3600}H{seconds % 3600 // 60:02d}M{seconds % 60:02d}S"><text:p>x</text:p></table:table-cell>'
        if kind in ("n", "f"):
            formula = ' table:formula="of:=6*7"' if kind == "f" else ""
            return f'<table:table-cell{formula} office:value-type="float" office:value="{value}"><text:p>{value}</text:p></table:table-cell>'
        if kind == "fs":
            return f'<table:table-cell table:formula="of:=&quot;H&quot;&amp;&quot;i&quot;" office:value-type="string" office:string-value="{value}"><text:p>{value}</text:p></table:table-cell>'
        if kind == "b":
            return f'<table:table-cell office:value-type="boolean" office:boolean-value="{str(value).lower()}"><text:p>{value}</text:p></table:table-cell>'
        if kind == "e":
            return f'<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error"><text:p>{value}</text:p></table:table-cell>'
    grid = {}
    for r, c, kind, value in first_sheet_cells():
        grid[(r, c)] = cell(kind, value)
    rows = ['<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>']
    for r in range(2, 8):
        cells = ['<table:table-cell table:number-columns-repeated="2"/>']
        for c in range(2, 8):
            cells.append(grid.get((r, c), "<table:table-cell/>"))
        if r == 7:  # the merged pair: its value once, then the covered cell
            cells.append('<table:table-cell table:number-columns-spanned="2"/><table:covered-table-cell/>')
        rows.append(f'<table:table-row>{"".join(cells)}</table:table-row>')
    rows.append('<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>')
    first = "".join(rows)
    first = first.replace("<text:p>Ann</text:p>", '<text:p>Ann</text:p><office:annotation><text:p>a note</text:p></office:annotation>', 1)
    hidden = ('<table:table-row><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row>'
              '<table:table-row><table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell></table:table-row>')
    tables = "".join(f'<table:table table:name={quoteattr(n)}>{body}</table:table>' for n, body in zip(SHEETS, [first, hidden, ""]))
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
               'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" '
               f'office:version="1.3"><office:body><office:spreadsheet>{tables}</office:spreadsheet></office:body></office:document-content>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)


# ---- .xls (BIFF8) ----
def biff(rtype, body):
    return struct.pack("<HH", rtype, len(body)) + body


def xl_string(text, count_size=2):
    data = text.encode("utf-16-le")
    return struct.pack("<B" if count_size == 1 else "<H", len(text)) + b"\x01" + data


def xls(path, date1904=False):
    names = SHEETS if not date1904 else ["Dates"]
    cells_of = [first_sheet_cells(), [(0, 0, "s", "x"), (1, 0, "n", 1)], []] if not date1904 else [[(0, 0, "s", "When"), (1, 0, "d", SERIAL_1904)]]
    shared = []
    for cells in cells_of:
        for _, _, kind, value in cells:
            if kind in ("s", "i") and value not in shared:
                shared.append(value)
    # The shared strings, split into a CONTINUE record in the middle of a text, as Excel does.
    sst_body = struct.pack("<II", len(shared) + 1, len(shared) + 1) + b"".join(xl_string(t) for t in shared)
    long_text = "Ünï" * 20
    sst_tail = struct.pack("<H", len(long_text)) + b"\x01" + long_text.encode("utf-16-le")
    cut = 3 + 20  # the count, the options byte and ten characters stay in the SST record
    sst = biff(0x00FC, sst_body + sst_tail[:cut]) + biff(0x003C, b"\x00" + long_text[10:].encode("latin-1"))
    globals_ = biff(0x0809, struct.pack("<HHHHII", 0x0600, 0x0005, 0, 0, 0, 0))
    globals_ += biff(0x0022, struct.pack("<H", 1 if date1904 else 0))
    for k, v in CUSTOM_FORMATS.items():
        globals_ += biff(0x041E, struct.pack("<H", k) + xl_string(v))
    for f in XF_FORMATS:
        globals_ += biff(0x00E0, struct.pack("<HHHHHHIIH", 0, f, 0, 0, 0, 0, 0, 0, 0))
    boundsheet_at = []
    for i, n in enumerate(names):
        boundsheet_at.append(len(globals_))
        globals_ += biff(0x0085, struct.pack("<IBB", 0, 1 if i == 1 else 0, 0) + xl_string(n, 1))
    globals_ += sst + biff(0x000A, b"")
    streams = []
    for sheet_index, cells in enumerate(cells_of):
        s = biff(0x0809, struct.pack("<HHHHII", 0x0600, 0x0010, 0, 0, 0, 0))
        for r, c, kind, value in cells:
            if kind in ("s", "i"):
                s += biff(0x00FD, struct.pack("<HHHI", r, c, 0, shared.index(value)))
            elif kind in STYLE_OF:
                if float(value).is_integer():  # an RK integer, as Excel stores small whole numbers
                    s += biff(0x027E, struct.pack("<HHHI", r, c, STYLE_OF[kind], (int(value) << 2) | 2))
                else:
                    s += biff(0x0203, struct.pack("<HHHd", r, c, STYLE_OF[kind], value))
            elif kind == "n":
                s += biff(0x00BD, struct.pack("<HHHIH", r, c, 0, ((value * 100) << 2) | 3, c))  # MULRK, hundredths
            elif kind == "f":
                s += biff(0x0006, struct.pack("<HHHdHI", r, c, 0, value, 0, 0) + b"\x00\x00")
            elif kind == "fs":
                s += biff(0x0006, struct.pack("<HHH6sHHI", r, c, 0, b"\x00" * 6, 0xFFFF, 0, 0) + b"\x00\x00")
                s += biff(0x0207, xl_string(value))
            elif kind == "b":
                s += biff(0x0205, struct.pack("<HHHBB", r, c, 0, int(value), 0))
            elif kind == "e":
                s += biff(0x0205, struct.pack("<HHHBB", r, c, 0, ERROR_CODES[value], 1))
        if sheet_index == 0 and not date1904:
            s += biff(0x00FD, struct.pack("<HHHI", 20, 2, 0, len(shared)))  # the long text, under the data
        s += biff(0x000A, b"")
        streams.append(s)
    offset = len(globals_)
    for i, s in enumerate(streams):
        at = boundsheet_at[i] + 4
        globals_ = globals_[:at] + struct.pack("<I", offset) + globals_[at + 4:]
        offset += len(s)
    import xlwt.CompoundDoc
    xlwt.CompoundDoc.XlsDoc().save(path, globals_ + b"".join(streams))


# ---- .xlsb (BIFF12) ----
def rec(rtype, body=b""):
    out = bytearray()
    t = rtype
    while True:
        b, t = t & 0x7F, t >> 7
        out.append(b | (0x80 if t else 0))
        if not t:
            break
    n = len(body)
    while True:
        b, n = n & 0x7F, n >> 7
        out.append(b | (0x80 if n else 0))
        if not n:
            break
    return bytes(out) + body


def wide(text):
    return struct.pack("<I", len(text)) + text.encode("utf-16-le")


def xlsb(path, date1904=False):
    names = SHEETS if not date1904 else ["Dates"]
    cells_of = [first_sheet_cells(), [(0, 0, "s", "x"), (1, 0, "n", 1)], []] if not date1904 else [[(0, 0, "s", "When"), (1, 0, "d", SERIAL_1904)]]
    shared = []
    sheets = []
    for cells in cells_of:
        body = rec(0x181) + rec(0x191)  # BrtBeginSheet, BrtBeginSheetData
        current = None
        for r, c, kind, value in sorted(cells):
            if r != current:
                body += rec(0x00, struct.pack("<IIHHBBB", r, 0, 0, 0, 0, 0, 0))
                current = r
            style = STYLE_OF.get(kind, 0)
            head = struct.pack("<II", c, style)
            if kind == "s":
                if value not in shared:
                    shared.append(value)
                body += rec(0x07, head + struct.pack("<I", shared.index(value)))
            elif kind == "i":
                body += rec(0x06, head + wide(value))
            elif kind in STYLE_OF:
                body += rec(0x05, head + struct.pack("<d", value))
            elif kind == "n":
                body += rec(0x02, head + struct.pack("<I", (value << 2) | 2))
            elif kind == "f":
                body += rec(0x09, head + struct.pack("<dH", value, 0))
            elif kind == "fs":
                body += rec(0x08, head + wide(value) + struct.pack("<H", 0))
            elif kind == "b":
                body += rec(0x04, head + struct.pack("<B", int(value)))
            elif kind == "e":
                body += rec(0x03, head + struct.pack("<B", ERROR_CODES[value]))
        body += rec(0x192) + rec(0x182)
        sheets.append(body)
    wb = rec(0x83) + rec(0x99, struct.pack("<I", 1 if date1904 else 0) + struct.pack("<I", 0) + wide(""))
    wb += rec(0x18F)
    for i, n in enumerate(names):
        wb += rec(0x9C, struct.pack("<II", 1 if i == 1 else 0, i + 1) + wide(f"rId{i + 1}") + wide(n))
    wb += rec(0x190) + rec(0x84)
    sst = rec(0x9F, struct.pack("<II", len(shared), len(shared))) + b"".join(rec(0x13, b"\x00" + wide(t)) for t in shared) + rec(0xA0)
    styles = rec(0x116) + rec(0x267, struct.pack("<I", 2))
    for k, v in CUSTOM_FORMATS.items():
        styles += rec(0x2C, struct.pack("<H", k) + wide(v))
    styles += rec(0x268) + rec(0x269, struct.pack("<I", len(XF_FORMATS)))
    for f in XF_FORMATS:
        styles += rec(0x2F, struct.pack("<HHHHHBBBB", 0xFFFF, f, 0, 0, 0, 0, 0, 0, 0) + b"\x00" * 2)
    styles += rec(0x26A) + rec(0x117)
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    wb_rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               + "".join(f'<Relationship Id="rId{i + 1}" Type="{rel}/worksheet" Target="worksheets/sheet{i + 1}.bin"/>' for i in range(len(names)))
               + f'<Relationship Id="rS" Type="{rel}/sharedStrings" Target="sharedStrings.bin"/>'
               + f'<Relationship Id="rT" Type="{rel}/styles" Target="styles.bin"/></Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.bin"/></Relationships>')
        z.writestr("xl/workbook.bin", wb)
        z.writestr("xl/_rels/workbook.bin.rels", wb_rels)
        for i, s in enumerate(sheets):
            z.writestr(f"xl/worksheets/sheet{i + 1}.bin", s)
        z.writestr("xl/sharedStrings.bin", sst)
        z.writestr("xl/styles.bin", styles)


# ---- damaged and hostile workbooks ----
def xlsx_with_sheet(path, sheet_xml, shared=None):
    """A one-sheet workbook named "S" whose sheet part (and shared strings) are given as bytes (or a writer of chunks)."""
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    main = "application/vnd.openxmlformats-officedocument.spreadsheetml"
    types = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             f'<Override PartName="/xl/workbook.xml" ContentType="{main}.sheet.main+xml"/>'
             f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{main}.worksheet+xml"/>'
             f'<Override PartName="/xl/sharedStrings.xml" ContentType="{main}.sharedStrings+xml"/></Types>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)  # for openpyxl; the shell's reader goes by the relationships
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   f'xmlns:r="{rel}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        if callable(shared):
            with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as out:
                shared(out)
        elif shared is not None:
            z.writestr("xl/sharedStrings.xml", shared)
        if callable(sheet_xml):
            with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as out:
                sheet_xml(out)
        else:
            z.writestr("xl/worksheets/sheet1.xml", sheet_xml)


def hostile(folder):
    head = '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
    tail = "</sheetData></worksheet>"
    def spaces(out):
        out.write(head.encode())
        block = b" " * (1 << 20)
        for _ in range(200):
            out.write(block)
        out.write(tail.encode())
    xlsx_with_sheet(f"{folder}/bomb.xlsx", spaces)
    laughs = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">'
              '<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>'
              '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1">'
              '<c r="A1" t="inlineStr"><is><t>&lol3;</t></is></c></row></sheetData></worksheet>')
    xlsx_with_sheet(f"{folder}/laughs.xlsx", laughs)
    xlsx_with_sheet(f"{folder}/billion.xlsx", head + '<row r="1000000000"><c r="A1000000000"><v>1</v></c></row>' + tail)
    xlsx_with_sheet(f"{folder}/shared.xlsx", head + '<row r="1"><c r="A1" t="s"><v>99</v></c></row>' + tail,
                    shared='<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>a</t></si></sst>')
    xlsx_with_sheet(f"{folder}/badxml.xlsx", head + '<row r="1"><c r="A1"><v>1</v></row>' + tail)
    with open(f"{folder}/garbage.xlsx", "wb") as f:
        f.write(b"this is no workbook at all" * 10)
    import xlwt.CompoundDoc
    bof = biff(0x0809, struct.pack("<HHHHII", 0x0600, 0x0005, 0, 0, 0, 0))
    xlwt.CompoundDoc.XlsDoc().save(f"{folder}/truncated.xls", bof + struct.pack("<HH", 0x0085, 0x2000) + b"\x00" * 64)
    sheet = biff(0x0085, struct.pack("<IBB", 0xFFFFFF, 0, 0) + xl_string("S", 1))
    xlwt.CompoundDoc.XlsDoc().save(f"{folder}/farsheet.xls", bof + sheet + biff(0x000A, b""))
    xlwt.CompoundDoc.XlsDoc().save(f"{folder}/locked.xls", bof + biff(0x002F, b"\x01\x00" + b"\x00" * 52) + biff(0x000A, b""))
    # A root directory entry that names a right sibling (entry 1, the workbook stream), which no root has.
    xlwt.CompoundDoc.XlsDoc().save(f"{folder}/siblings.xls", bof + sheet + biff(0x000A, b""))
    with open(f"{folder}/siblings.xls", "r+b") as f:
        header = f.read(512)
        shift, directory = struct.unpack_from("<H", header, 0x1E)[0], struct.unpack_from("<I", header, 0x30)[0]
        f.seek(((directory + 1) << shift) + 0x48)
        f.write(struct.pack("<I", 1))
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(f"{folder}/bigrecord.xlsb", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.bin", rec(0x9C, struct.pack("<II", 0, 1) + wide("rId1") + wide("S")))
        z.writestr("xl/_rels/workbook.bin.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.bin"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.bin", rec(0x06, b"\x00" * (100 << 20)))
    many = ('<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384" '
            'office:value-type="float" office:value="1"/></table:table-row>')
    content = ('<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body><office:spreadsheet>'
               f'<table:table table:name="S">{many}</table:table></office:spreadsheet></office:body></office:document-content>')
    with zipfile.ZipFile(f"{folder}/repeated.ods", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)
    # Repeat counts near 2^64, which used to wrap the position: empty rows that bring a later value back onto the
    # header, an empty cell that brings a later value back to column A. Both values lie past the sheet's end.
    def text_cell(text, repeat=""):
        return f'<table:table-cell{repeat} office:value-type="string"><text:p>{text}</text:p></table:table-cell>'
    header = f"<table:table-row>{text_cell('h')}</table:table-row>"
    ods_table(f"{folder}/wrap-rows.ods", header + f'<table:table-row table:number-rows-repeated="{2**64 - 2}"><table:table-cell/>'
              f"</table:table-row><table:table-row>{text_cell('x')}</table:table-row>")
    ods_table(f"{folder}/wrap-columns.ods", header + f'<table:table-row><table:table-cell table:number-columns-repeated="{2**64 - 1}"/>'
              f"{text_cell('v')}</table:table-row>")
    # Elements nested 100,000 deep, which the parser would hold open all at once.
    depth = 100000
    xlsx_with_sheet(f"{folder}/deep.xlsx", head + "<x>" * depth + "</x>" * depth + tail)
    ods_table(f"{folder}/deep.ods", '<table:table-row><table:table-cell office:value-type="string"><text:p>'
              + "<text:span>" * depth + "</text:span>" * depth + "</text:p></table:table-cell></table:table-row>")


# ---- workbooks that expand: one text shown by many cells ----
def xls_stream_file(path, globals_records, sheet_records, sheet_name=None, version=0x0600):
    """An .xls of one sheet "S" (or the name field `sheet_name` gives): the globals (without their BOF,
    BOUNDSHEET and EOF) and the sheet's cell records; BIFF8, or BIFF5 with `version` 0x0500."""
    import xlwt.CompoundDoc
    bof = biff(0x0809, struct.pack("<HHHHII", version, 0x0005, 0, 0, 0, 0))
    head = bof + globals_records
    boundsheet_at = len(head) + 4
    name = sheet_name if sheet_name is not None else xl_string("S", 1)
    globals_ = head + biff(0x0085, struct.pack("<IBB", 0, 0, 0) + name) + biff(0x000A, b"")
    globals_ = globals_[:boundsheet_at] + struct.pack("<I", len(globals_)) + globals_[boundsheet_at + 4:]
    sheet = biff(0x0809, struct.pack("<HHHHII", version, 0x0010, 0, 0, 0, 0)) + sheet_records + biff(0x000A, b"")
    xlwt.CompoundDoc.XlsDoc().save(path, globals_ + sheet)


def sst_records(texts):
    """SST with its CONTINUE records, each text in one-byte characters, split where a record is full."""
    limit = 8224
    records, body = [], bytearray(struct.pack("<II", len(texts), len(texts)))
    for text in texts:
        data = text.encode("latin-1")
        if len(body) + 3 > limit:
            records.append(bytes(body))
            body = bytearray()
        body += struct.pack("<HB", len(data), 0)
        while data:
            room = limit - len(body)
            if room <= 0:
                records.append(bytes(body))
                body = bytearray(b"\x00")  # the characters go on, one byte wide
                room = limit - 1
            body += data[:room]
            data = data[room:]
    records.append(bytes(body))
    return biff(0x00FC, records[0]) + b"".join(biff(0x003C, r) for r in records[1:])


def amplified(folder):
    cells = 400
    big = "x" * (32 << 20)
    head = '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
    rows = "".join(f'<row r="{r + 1}"><c r="A{r + 1}" t="s"><v>0</v></c></row>' for r in range(cells))
    xlsx_with_sheet(f"{folder}/shared.xlsx", head + rows + "</sheetData></worksheet>",
                    shared=f'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>{big}</t></si></sst>')
    ods_head = ('<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">'
                '<office:body><office:spreadsheet><table:table table:name="S">')
    ods_tail = "</table:table></office:spreadsheet></office:body></office:document-content>"
    def ods_file(path, row):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
            z.writestr("content.xml", ods_head + row + ods_tail)
    ods_file(f"{folder}/repeated-text.ods",
             '<table:table-row><table:table-cell table:number-columns-repeated="16000" office:value-type="string">'
             f'<text:p>{"y" * (4 << 20)}</text:p></table:table-cell></table:table-row>')
    ods_file(f"{folder}/spaces.ods",
             '<table:table-row table:number-rows-repeated="1000"><table:table-cell office:value-type="string"><text:p>'
             + '<text:s text:c="65536"/>' * 200 + "</text:p></table:table-cell></table:table-row>")
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(f"{folder}/shared.xlsb", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.bin", rec(0x9C, struct.pack("<II", 0, 1) + wide("rId1") + wide("S")))
        z.writestr("xl/_rels/workbook.bin.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.bin"/>'
                   f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.bin"/></Relationships>')
        z.writestr("xl/sharedStrings.bin", rec(0x13, b"\x00" + wide("z" * (4 << 20))))
        z.writestr("xl/worksheets/sheet1.bin", b"".join(rec(0x00, struct.pack("<IIHHBBB", r, 0, 0, 0, 0, 0, 0))
                                                        + rec(0x07, struct.pack("<III", 0, 0, 0)) for r in range(cells)))
    # A BIFF8 text holds at most 65535 characters: many more cells show it.
    xls_stream_file(f"{folder}/shared.xls", sst_records(["w" * 65535]),
                    b"".join(biff(0x00FD, struct.pack("<HHHI", r, 0, 0, 0)) for r in range(20000)))


# ---- small files whose answer would be huge, and far corners whose answer is small ----
def ods_table(path, rows):
    head = ('<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">'
            '<office:body><office:spreadsheet><table:table table:name="S">')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", head + rows + "</table:table></office:spreadsheet></office:body></office:document-content>")


def oversized(folder):
    def repeated(rows, columns, text):
        return (f'<table:table-row table:number-rows-repeated="{rows}"><table:table-cell table:number-columns-repeated="{columns}" '
                f'office:value-type="string"><text:p>{text}</text:p></table:table-cell></table:table-row>')
    # 16,000 rows of 1,000 cells of 63 characters; one cell of 65,000 characters in 16,000 rows.
    ods_table(f"{folder}/rows.ods", repeated(16000, 1000, "r" * 63))
    ods_table(f"{folder}/long-cell.ods", repeated(16000, 1, "c" * 65000))
    # A header of 32,000 characters over 16,000 rows of one digit: the key repeats in every record.
    head = '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
    rows = '<row r="1"><c r="A1" t="s"><v>0</v></c></row>' + "".join(f'<row r="{r}"><c r="A{r}"><v>1</v></c></row>' for r in range(2, 16002))
    xlsx_with_sheet(f"{folder}/long-title.xlsx", head + rows + "</sheetData></worksheet>",
                    shared=f'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>{"t" * 32000}</t></si></sst>')
    with open(f"{folder}/long-title.csv", "w") as f:
        f.write("t" * 60000 + "\n" + "1\n" * 16000)
    # Two numbers in opposite corners of the sheet: a used range of millions of cells, two records' worth of answer.
    xls_stream_file(f"{folder}/corners.xls", b"",
                    biff(0x0203, struct.pack("<HHHd", 0, 0, 0, 1.0)) + biff(0x0203, struct.pack("<HHHd", 65535, 255, 0, 2.0)))
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(f"{folder}/corners.xlsb", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.bin", rec(0x9C, struct.pack("<II", 0, 1) + wide("rId1") + wide("S")))
        z.writestr("xl/_rels/workbook.bin.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.bin"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.bin", b"".join(rec(0x00, struct.pack("<IIHHBBB", r, 0, 0, 0, 0, 0, 0))
                                                        + rec(0x05, struct.pack("<IId", c, 0, v)) for r, c, v in ((0, 0, 1.0), (1048575, 16383, 2.0))))
    xlsx_with_sheet(f"{folder}/corners.xlsx", head + '<row r="1"><c r="A1"><v>1</v></c></row>'
                    '<row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>')


# ---- records that other writers put in BIFF8 sheets ----
def records(path):
    """Formulas in the record of Excel 3 and 4 (0x0406), with a number and with a text result; a LABEL whose text
    goes on in a CONTINUE record; a shared string of two-byte characters whose record ends in the middle of one;
    an embedded chart as Excel writes it, a BOF .. EOF block inside the sheet whose NUMBER and LABEL records
    hold the chart's cached series values, with one more row of the sheet after it."""
    wide_text = "Ωmega" * 3
    tail = struct.pack("<H", len(wide_text)) + b"\x01" + wide_text.encode("utf-16-le")
    cut = 3 + 2 * 4 + 1  # the count, the options byte, four characters and half of the fifth
    sst = (biff(0x00FC, struct.pack("<II", 2, 2) + xl_string("Name") + tail[:cut])
           + biff(0x003C, b"\x01" + wide_text[4:].encode("utf-16-le")))
    label_text = "Ärger " * 10
    label = struct.pack("<HHHH", 1, 1, 0, len(label_text)) + b"\x00" + label_text.encode("latin-1")
    sheet = biff(0x00FD, struct.pack("<HHHI", 0, 0, 0, 0))
    sheet += biff(0x0204, struct.pack("<HHH", 0, 1, 0) + xl_string("Value"))
    sheet += biff(0x00FD, struct.pack("<HHHI", 1, 0, 0, 1))
    sheet += biff(0x0204, label[:6 + 3 + 20]) + biff(0x003C, b"\x00" + label_text[20:].encode("latin-1"))
    sheet += biff(0x0204, struct.pack("<HHH", 2, 0, 0) + xl_string("six times seven"))
    sheet += biff(0x0406, struct.pack("<HHHdH", 2, 1, 0, 42.0, 0) + struct.pack("<H", 3) + b"\x1e\x2a\x00")
    sheet += biff(0x0204, struct.pack("<HHH", 3, 0, 0) + xl_string("text"))
    sheet += biff(0x0406, struct.pack("<HHH6sHH", 3, 1, 0, b"\x00" * 6, 0xFFFF, 0) + struct.pack("<H", 0))
    sheet += biff(0x0207, xl_string("old formula"))
    chart = biff(0x0809, struct.pack("<HHHHII", 0x0600, 0x0020, 0, 0, 0, 0))
    chart += biff(0x1003, b"\x00" * 12)  # SERIES
    chart += biff(0x0204, struct.pack("<HHH", 0, 0, 0) + xl_string("Series"))
    for r in range(4):
        chart += biff(0x0203, struct.pack("<HHHd", r, 1, 0, 100.0 + r))
    chart += biff(0x000A, b"")
    sheet += chart
    sheet += biff(0x0204, struct.pack("<HHH", 4, 0, 0) + xl_string("after the chart"))
    sheet += biff(0x0203, struct.pack("<HHHd", 4, 1, 0, 7.0))
    xls_stream_file(path, sst, sheet)


# ---- texts one character short of the count their record gives ----
def cut_texts(folder):
    """A date format (FORMAT 164, yyyy-mm-dd) that says 11 characters but holds 10, in BIFF8 (two-byte and
    one-byte characters) and BIFF5; a sheet name that says 5 characters but holds 4; a cell's LABEL text cut
    so too. Each sheet: the header When, then 45306 (2024-01-15) shown in the format."""
    date_format = "yyyy-mm-dd"
    def sheet(version):
        if version == 0x0500:
            header = biff(0x0204, struct.pack("<HHHH", 0, 0, 0, 4) + b"When")
        else:
            header = biff(0x0204, struct.pack("<HHH", 0, 0, 0) + xl_string("When"))
        return header + biff(0x0203, struct.pack("<HHHd", 1, 0, 1, 45306.0))
    def xfs(version):
        if version == 0x0500:
            return b"".join(biff(0x00E0, struct.pack("<HHH", 0, f, 0) + b"\x00" * 10) for f in (0, 164))
        return b"".join(biff(0x00E0, struct.pack("<HHHHHHIIH", 0, f, 0, 0, 0, 0, 0, 0, 0)) for f in (0, 164))
    wide = struct.pack("<HHB", 164, len(date_format) + 1, 1) + date_format.encode("utf-16-le")
    narrow = struct.pack("<HHB", 164, len(date_format) + 1, 0) + date_format.encode("latin-1")
    old = struct.pack("<HB", 164, len(date_format) + 1) + date_format.encode("latin-1")
    xls_stream_file(f"{folder}/format-wide.xls", biff(0x041E, wide) + xfs(0x0600), sheet(0x0600))
    xls_stream_file(f"{folder}/format-narrow.xls", biff(0x041E, narrow) + xfs(0x0600), sheet(0x0600))
    xls_stream_file(f"{folder}/format-biff5.xls", biff(0x0042, struct.pack("<H", 1252)) + biff(0x041E, old) + xfs(0x0500), sheet(0x0500),
                    sheet_name=b"\x01S", version=0x0500)
    xls_stream_file(f"{folder}/name.xls", biff(0x041E, struct.pack("<H", 164) + xl_string(date_format)) + xfs(0x0600), sheet(0x0600),
                    sheet_name=struct.pack("<BB", 5, 0) + b"Shee")
    label = struct.pack("<HHHHB", 0, 0, 0, 5, 0) + b"Whe"  # says 5 characters, holds 3
    xls_stream_file(f"{folder}/label.xls", xfs(0x0600), biff(0x0204, label))


# ---- .xlsx strings as the string type writes them ----
def strings(path):
    """Shared and inline strings in the escapes of the OOXML string type (_xHHHH_, a UTF-16 code unit; _x005F_
    for an underscore that would start one), in plain and rich-text items, beside phonetic runs; look-alikes
    that are no escapes; an inline-string cell that also carries a cached <v>. One column, headed Text."""
    shared_items = [
        "<t>Text</t>",
        "<t>ABC_x000D_\nDEF</t>",
        "<t>_x005F_x000D_</t>",
        "<r><t>tab_x0009_</t></r><r><rPr><b/></rPr><t>end</t></r>",
        "<t>_xD83D__xDE00_ and _x00e9_</t>",
        "<t>_x00G0_ _x12_ x000D_ _x000D</t>",
        '<t>漢字_x0021_</t><rPh sb="0" eb="2"><t>かんじ_x0021_</t></rPh>',
    ]
    shared = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              + "".join(f"<si>{item}</si>" for item in shared_items) + "</sst>")
    cells = [f'<c r="A{i + 1}" t="s"><v>{i}</v></c>' for i in range(len(shared_items))]
    cells.append('<c r="A{}" t="inlineStr"><v>1.0</v><is><r><t>1.</t></r></is></c>')
    cells.append('<c r="A{}" t="inlineStr"><is><t>line_x000A_two</t></is></c>')
    rows = "".join(f'<row r="{i + 1}">{cell.replace("A{}", f"A{i + 1}")}</row>' for i, cell in enumerate(cells))
    xlsx_with_sheet(path, '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                    f"<sheetData>{rows}</sheetData></worksheet>", shared=shared)


# ---- answers larger than the raw bytes of their values ----
def budget(folder):
    sheet_head = '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
    sheet_tail = "</sheetData></worksheet>"
    sst_head = '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
    # A header a..p, then one row of 16 floats repeated 999,999 times: some 386 MB of records.
    header = "<table:table-row>" + "".join(
        f'<table:table-cell office:value-type="string"><text:p>{chr(97 + j)}</text:p></table:table-cell>' for j in range(16)) + "</table:table-row>"
    floats = ('<table:table-row table:number-rows-repeated="999999">'
              + "".join(f'<table:table-cell office:value-type="float" office:value="{j}.111111111111"/>' for j in range(16)) + "</table:table-row>")
    ods_table(f"{folder}/floats.ods", header + floats)
    # A date cell whose 1 MiB date-value is repeated over 16,000 columns.
    ods_table(f"{folder}/date.ods", '<table:table-row><table:table-cell table:number-columns-repeated="16000" office:value-type="date" '
              f'office:date-value="2024-01-15{"0" * (1 << 20)}"/></table:table-row>')
    # A header of 16,000 texts of 16,384 spaces and one record: the names come twice, in `columns` and as keys.
    ods_table(f"{folder}/titles.ods", '<table:table-row><table:table-cell table:number-columns-repeated="16000" office:value-type="string">'
              '<text:p><text:s text:c="16384"/></text:p></table:table-cell></table:table-row>'
              '<table:table-row><table:table-cell office:value-type="float" office:value="1"/></table:table-row>')
    # A header of one name and ten million empty ones.
    with open(f"{folder}/empty-titles.csv", "w") as f:
        f.write("a" + "," * 10_000_000 + "\n")
    # Control characters, six bytes each in the answer.
    with open(f"{folder}/control.csv", "wb") as f:
        f.write(b"a\n" + (b"\x01" * 29 + b"\n") * 1_500_000)
    # One shared string of two million runs <r><t>_x</t></r>: 4 MB of text.
    xlsx_with_sheet(f"{folder}/runs.xlsx", sheet_head + '<row r="1"><c r="A1" t="s"><v>0</v></c></row>'
                    '<row r="2"><c r="A2"><v>1</v></c></row>' + sheet_tail,
                    shared=sst_head + "<si>" + "<r><t>_x</t></r>" * 2_000_000 + "</si></sst>")
    # A shared string of 40,000 escaped control characters shown by 1,200 cells: 48 MB raw, 288 MB written.
    xlsx_with_sheet(f"{folder}/escapes.xlsx", sheet_head + '<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>'
                    + "".join(f'<row r="{r}"><c r="A{r}" t="s"><v>0</v></c></row>' for r in range(2, 1202)) + sheet_tail,
                    shared=sst_head + "<si><t>" + "_x0001_" * 40000 + "</t></si></sst>")
    # A shared string of 65,535 double quotes shown by 2,100 cells: 137 MB raw, 275 MB written.
    xls_stream_file(f"{folder}/quotes.xls", sst_records(["h", '"' * 65535]),
                    biff(0x00FD, struct.pack("<HHHI", 0, 0, 0, 0))
                    + b"".join(biff(0x00FD, struct.pack("<HHHI", r, 0, 0, 1)) for r in range(1, 2101)))
    # Two million sheets, each without a name.
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(f"{folder}/sheets.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   f'xmlns:r="{rel}"><sheets>' + '<sheet name="" sheetId="1" r:id="x"/>' * 2_000_000 + "</sheets></workbook>")
    # A header in the first and the last column of the sheet, then 600 rows of one number in the first.
    xlsx_with_sheet(f"{folder}/sparse.xlsx", sheet_head + '<row r="1"><c r="A1"><v>1</v></c><c r="XFD1"><v>2</v></c></row>'
                    + "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(2, 602)) + sheet_tail)
    # A start tag of 60 MiB: an attribute no reader looks at.
    def long_tag(out):
        out.write((sheet_head + '<row r="1" x="').encode())
        block = b"y" * (1 << 20)
        for _ in range(60):
            out.write(block)
        out.write(('"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>' + sheet_tail).encode())
    xlsx_with_sheet(f"{folder}/tag.xlsx", long_tag)
    # A sheet of two cells beside 300 MiB of shared strings that other sheets would show.
    def table(out):
        out.write((sst_head + "<si><t>h</t></si><si><t>v</t></si>").encode())
        block = b"z" * (1 << 20)
        for _ in range(6):
            out.write(b"<si><t>")
            for _ in range(50):
                out.write(block)
            out.write(b"</t></si>")
        out.write(b"</sst>")
    xlsx_with_sheet(f"{folder}/table.xlsx", sheet_head + '<row r="1"><c r="A1" t="s"><v>0</v></c></row>'
                    '<row r="2"><c r="A2" t="s"><v>1</v></c></row>' + sheet_tail, shared=table)
    # A sheet of two cells beside twenty million short shared strings that other sheets would show.
    def many(out):
        out.write((sst_head + "<si><t>h</t></si><si><t>v</t></si>").encode())
        block = b"<si><t>a</t></si>" * 100_000
        for _ in range(200):
            out.write(block)
        out.write(b"</sst>")
    xlsx_with_sheet(f"{folder}/many-strings.xlsx", sheet_head + '<row r="1"><c r="A1" t="s"><v>0</v></c></row>'
                    '<row r="2"><c r="A2" t="s"><v>1</v></c></row>' + sheet_tail, shared=many)
    # A number cell of 60 MiB of digits and a letter.
    def long_number(out):
        out.write((sheet_head + '<row r="1"><c r="A1"><v>').encode())
        block = b"1" * (1 << 20)
        for _ in range(60):
            out.write(block)
        out.write(("x</v></c></row>" + sheet_tail).encode())
    xlsx_with_sheet(f"{folder}/long-number.xlsx", long_number)
    # A header, a thousand rows each of 16,384 empty texts repeated 1,024 times, then one number.
    ods_table(f"{folder}/blank-copies.ods",
              '<table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell></table:table-row>'
              + ('<table:table-row table:number-rows-repeated="1024"><table:table-cell table:number-columns-repeated="16384" '
                 'office:value-type="string"/></table:table-row>') * 1000
              + '<table:table-row><table:table-cell office:value-type="float" office:value="1"/></table:table-row>')
    # ---- .xls: shared strings that the sheet does not show, CONTINUE records that no text goes on in, and
    # workbook streams that claim more than is there
    def sst_split(strings, limit, first=b""):
        """The bodies of an SST record and its CONTINUE records holding `strings`, each (text, wide, runs,
        phonetic): characters one or two bytes wide, then `runs` rich-text runs and `phonetic` bytes of
        phonetic data. A body holds at most `limit` bytes; a string's header stays in one body, its characters
        go on in the next after a fresh options byte that flips their width where they allow, its runs go on
        whole and its phonetic bytes as they are."""
        bodies, body = [], bytearray(first)
        for text, wide, runs, phonetic in strings:
            head = struct.pack("<HB", len(text), (1 if wide else 0) | (8 if runs else 0) | (4 if phonetic else 0))
            head += (struct.pack("<H", runs) if runs else b"") + (struct.pack("<I", phonetic) if phonetic else b"")
            if limit - len(body) < len(head) + 2:
                bodies.append(bytes(body))
                body = bytearray()
            body += head
            while text:
                fit = min(len(text), (limit - len(body)) // (2 if wide else 1))
                body += text[:fit].encode("utf-16-le" if wide else "latin-1")
                text = text[fit:]
                if text:
                    bodies.append(bytes(body))
                    wide = not wide or max(map(ord, text)) > 255
                    body = bytearray([1 if wide else 0])
            for run in range(runs):  # a run is never cut
                if limit - len(body) < 4:
                    bodies.append(bytes(body))
                    body = bytearray()
                body += struct.pack("<HH", run, 0)
            extra = b"\x5a" * phonetic
            while extra:
                if len(body) == limit:
                    bodies.append(bytes(body))
                    body = bytearray()
                take = limit - len(body)
                body += extra[:take]
                extra = extra[take:]
        bodies.append(bytes(body))
        return bodies

    def sst_from_bodies(bodies):
        return biff(0x00FC, bodies[0]) + b"".join(biff(0x003C, b) for b in bodies[1:])

    # Texts of each kind, in records of 23 bytes so that every kind is cut by a CONTINUE record somewhere.
    kinds = [("plain text that runs on", False, 2, 5), ("Ωmega and more Ωmega", True, 0, 0), ("wide but Latin-1: ÄÖÜ", True, 1, 0),
             ("phonetic 漢字かな", True, 0, 9), ("", False, 0, 0), ("x", False, 3, 0), ("narrow Ärger", False, 0, 1)]
    texts = [("Text", False, 0, 0)] + [(f"{i} {t}" if t else t, w, r, p) for i in range(6) for t, w, r, p in kinds]
    shown = [0] + [i for i in range(1, len(texts)) if i % 3 == 0] + [len(texts) - 1]
    xls_stream_file(f"{folder}/skipped-strings.xls", sst_from_bodies(sst_split(texts, 23, struct.pack("<II", len(texts), len(texts)))),
                    b"".join(biff(0x00FD, struct.pack("<HHHI", r, 0, 0, i)) for r, i in enumerate(shown)))
    # A sheet of three cells beside eight million empty shared strings (each used to be held, some 80 bytes
    # apiece): "h", the empty ones, the texts above, "v"; the sheet shows "h", the first of the texts and "v".
    empty, per_record = 8_000_000, 8224 // 3
    total = 1 + empty + len(kinds) + 1
    bodies = [struct.pack("<II", total, total) + b"\x01\x00\x00h"]
    bodies += [b"\x00\x00\x00" * min(per_record, empty - k) for k in range(0, empty, per_record)]
    bodies += sst_split(kinds + [("v", False, 0, 0)], 23)
    xls_stream_file(f"{folder}/many-strings.xls", sst_from_bodies(bodies),
                    b"".join(biff(0x00FD, struct.pack("<HHHI", r, 0, 0, i)) for r, i in enumerate([0, 1 + empty, total - 1])))
    # An SST of "h" and a LABEL "v", each followed by three million empty CONTINUE records.
    continues = biff(0x003C, b"") * 3_000_000
    xls_stream_file(f"{folder}/continues.xls", biff(0x00FC, struct.pack("<II", 1, 1) + b"\x01\x00\x00h") + continues,
                    biff(0x00FD, struct.pack("<HHHI", 0, 0, 0, 0)) + biff(0x0204, struct.pack("<HHH", 1, 0, 0) + xl_string("v")) + continues)
    # Compound files whose Workbook stream claims more than it holds: past the whole file, which libgsf passes
    # over as if there were no such stream; past its one sector, in a file long enough for the claim (its
    # rest a hole); a stream that really goes past the reader's limit of 1 GiB; and one that only claims to.
    def compound_file(path, claimed, chain, length=0):
        """A compound file of 4096-byte sectors whose Workbook stream claims `claimed` bytes and has a chain of
        `chain` sectors, all holes; the file is at least `length` bytes long."""
        size, per = 4096, 1024
        free, end, fat_sector, difat_sector = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC
        nfat, ndifat = 1, 0
        while nfat * per < nfat + ndifat + 1 + chain:
            nfat += 1
            ndifat = max(0, -(-(nfat - 109) // (per - 1)))
        directory = nfat + ndifat
        first = directory + 1
        fat = [fat_sector] * nfat + [difat_sector] * ndifat + [end] + list(range(first + 1, first + chain)) + [end]
        fat += [free] * (nfat * per - len(fat))
        named = list(range(nfat))
        head = (bytes.fromhex("D0CF11E0A1B11AE1") + bytes(16) + struct.pack("<HHHHH", 0x3E, 4, 0xFFFE, 12, 6) + bytes(6)
                + struct.pack("<9I", 0, nfat, directory, 0, 4096, end, 0, nfat if ndifat else end, ndifat)
                + struct.pack("<109I", *(named[:109] + [free] * (109 - len(named[:109]))))).ljust(size, b"\0")
        difat = b""
        for d in range(ndifat):
            names = named[109 + d * (per - 1):109 + (d + 1) * (per - 1)]
            difat += struct.pack(f"<{per}I", *(names + [free] * (per - 1 - len(names)) + [nfat + d + 1 if d + 1 < ndifat else end]))
        def entry(name, kind, child=free, start=end, stream_size=0):
            encoded = (name + "\0").encode("utf-16-le")
            return (encoded.ljust(64, b"\0") + struct.pack("<HBBIII", len(encoded), kind, 1, free, free, child) + bytes(36)
                    + struct.pack("<IQ", start, stream_size))
        entries = (entry("Root Entry", 5, child=1) + entry("Workbook", 2, start=first, stream_size=claimed)).ljust(size, b"\0")
        with open(path, "wb") as f:
            f.write(head + struct.pack(f"<{len(fat)}I", *fat) + difat + entries)
            f.truncate(max(length, size * (1 + first + chain)))
    compound_file(f"{folder}/claim-past-file.xls", 600 << 20, 1)
    compound_file(f"{folder}/claim-past-sectors.xls", 600 << 20, 1, 601 << 20)
    compound_file(f"{folder}/past-limit.xls", (1 << 30) + 4096, (1 << 18) + 1)
    compound_file(f"{folder}/claim-past-limit.xls", (1 << 30) + 4096, 1, (1 << 30) + (1 << 20))

    # ---- XML that no reader keeps, and names the XML parser would keep ----
    def package(path, sheet, workbook=None, rels=None, shared=None, styles=None):
        """An .xlsx whose workbook (one sheet "S" by default), workbook relationships (by default the sheet's
        and those of the shared strings and styles given), sheet, shared strings and styles are given as text
        or as writers of their bytes."""
        main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
        rels_head = '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        if rels is None:
            rels = (rels_head + f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
                    + (f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>' if shared else "")
                    + (f'<Relationship Id="rId3" Type="{rel}/styles" Target="styles.xml"/>' if styles else "") + "</Relationships>")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            def put(name, content):
                if callable(content):
                    with z.open(name, "w", force_zip64=True) as out:
                        content(out)
                elif content is not None:
                    z.writestr(name, content)
            put("_rels/.rels", rels_head + f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
            put("xl/workbook.xml", workbook or f'<?xml version="1.0"?><workbook xmlns="{main_ns}" xmlns:r="{rel}"><sheets>'
                '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
            put("xl/_rels/workbook.xml.rels", rels)
            put("xl/worksheets/sheet1.xml", sheet)
            put("xl/sharedStrings.xml", shared)
            put("xl/styles.xml", styles)
    def writer(before, repeated, count, after):
        """A writer of `before`, `count` times `repeated` (text, or a function of the count so far) and `after`."""
        def write(out):
            out.write(before.encode())
            for i in range(count):
                out.write((repeated(i) if callable(repeated) else repeated).encode())
            out.write(after.encode())
        return write
    two_cells = '<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row><row r="2"><c r="A2"><v>1</v></c></row>'
    mib = "z" * (1 << 20)
    # 60 MiB of text in an element no reader looks at, after the sheet's two cells.
    package(f"{folder}/ignored-text.xlsx", writer(sheet_head + two_cells + "<ext>", mib, 60, "</ext>" + sheet_tail))
    # 60 MiB of inline string in a number cell, whose value is its <v>.
    package(f"{folder}/ignored-inline.xlsx", writer(sheet_head + '<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>'
                                                    '<row r="2"><c r="A2"><v>1</v><is><t>', mib, 60, "</t></is></c></row>" + sheet_tail))
    # 60 MiB of paragraph in a number cell of an .ods, whose value is its attribute.
    ods_table(f"{folder}/ignored-text.ods", '<table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p>'
              '</table:table-cell></table:table-row><table:table-row><table:table-cell office:value-type="float" office:value="1">'
              '<text:p>' + mib * 60 + '</text:p></table:table-cell></table:table-row>')
    # The sheet's relationship among 200 others whose targets are 1 MiB long.
    package(f"{folder}/relationships.xlsx", sheet_head + two_cells + sheet_tail,
            rels=writer('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                        f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>',
                        lambda i: f'<Relationship Id="other{i}" Type="{rel}/customXml" Target="{mib}"/>', 200, "</Relationships>"))
    # Names the parser keeps: 100 elements of 1 MiB names, nested and one after another; 20,000 short names.
    package(f"{folder}/nested-names.xlsx", writer(sheet_head + two_cells, lambda i: f"<{mib}>" if i < 100 else f"</{mib}>", 200, sheet_tail))
    package(f"{folder}/long-names.xlsx", writer(sheet_head + two_cells, lambda i: f"<n{i}{mib}/>", 100, sheet_tail))
    package(f"{folder}/many-names.xlsx", writer(sheet_head + two_cells, lambda i: f"<n{i}/>", 20000, sheet_tail))
    # A long attribute name on an empty element of the shared strings, whose end follows its start at once.
    xlsx_with_sheet(f"{folder}/empty-long-name.xlsx", sheet_head + '<row r="1"><c r="A1" t="s"><v>0</v></c></row>' + sheet_tail,
                    shared='<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si ' + "n" * 300 + '="1"/></sst>')
    # 200 sheets whose relationship ids are 1 MiB long.
    package(f"{folder}/sheet-ids.xlsx", sheet_head + two_cells + sheet_tail,
            workbook=writer('<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                            f'xmlns:r="{rel}"><sheets>', lambda i: f'<sheet name="S{i}" sheetId="{i + 1}" r:id="{mib}"/>', 200,
                            "</sheets></workbook>"))
    # A number cell of 60 MiB of zeros in pieces of 1 MiB (between empty elements), then a 1.
    package(f"{folder}/long-value.xlsx", writer(sheet_head + '<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>'
                                                '<row r="2"><c r="A2"><v>', "0" * (1 << 20) + "<x/>", 60, "1</v></c></row>" + sheet_tail))
    # Twenty million cell styles.
    package(f"{folder}/styles.xlsx", sheet_head + two_cells + sheet_tail,
            styles=writer('<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs>',
                          "<xf/>" * 100_000, 200, "</cellXfs></styleSheet>"))
    # Texts in several pieces: cut by entity and character references and line ends, and by the parser's
    # feeds (a shared string of 100,000 escapes, 700 kB), in shared and inline strings, rich-text runs, a
    # number, a formula's text, a shared string's index, and an .ods paragraph with spaces and a span.
    package(f"{folder}/pieces.xlsx", sheet_head + '<row r="1"><c r="A1" t="inlineStr"><is><t>Text</t></is></c></row>'
            '<row r="2"><c r="A2" t="s"><v>0</v></c></row><row r="3"><c r="A3" t="s"><v>1</v></c></row>'
            '<row r="4"><c r="A4" t="inlineStr"><is><r><t>c&lt;d</t></r><r><t>&gt;e&#x20AC;</t></r></is></c></row>'
            '<row r="5"><c r="A5"><v>1&#50;3.5</v></c></row><row r="6"><c r="A6" t="str"><f>A1</f><v>p&amp;q</v></c></row>'
            '<row r="7"><c r="A7" t="s"><v>&#50;</v></c></row>' + sheet_tail,
            shared=sst_head + "<si><t>a &amp; b</t></si><si><t>line\r\none&amp;</t></si><si><t>" + "_x0041_" * 100_000
            + "&amp;</t></si></sst>")
    ods_table(f"{folder}/pieces.ods", '<table:table-row><table:table-cell office:value-type="string"><text:p>Text</text:p>'
              '</table:table-cell></table:table-row><table:table-row><table:table-cell office:value-type="string"><text:p>a &amp; b'
              '<text:s text:c="2"/>c<text:span>d&amp;e<text:s/></text:span>f</text:p><text:p>g&#x20AC;</text:p></table:table-cell>'
              '</table:table-row>')

# ---- answers of many small values: what the reader holds follows the answer ----
def held(folder):
    # One line of 30 million commas: a record of empty fields, which gives nothing.
    with open(f"{folder}/commas.csv", "wb") as f:
        f.write(b"," * 30_000_000 + b"\n")
    # Twelve million lines of two empty fields each.
    with open(f"{folder}/blank-lines.csv", "wb") as f:
        f.write(b",\n" * 12_000_000)
    # 2,400,000 columns all titled "a" (made a, a_1, ...) over one record: a 67 MB answer.
    with open(f"{folder}/same-titles.csv", "wb") as f:
        f.write(",".join(["a"] * 2_400_000).encode() + b"\n1\n")
    # A title of 45 million control characters, 270 MB as the answer writes it, over one record.
    with open(f"{folder}/control-title.csv", "wb") as f:
        f.write(b"\x01" * 45_000_000 + b"\nx\n")
    # A header a..p, then a row of sixteen 1s repeated 1,048,575 times: a 136 MB answer of short values.
    ods_table(f"{folder}/ones.ods", "<table:table-row>" + "".join(
        f'<table:table-cell office:value-type="string"><text:p>{chr(97 + j)}</text:p></table:table-cell>' for j in range(16))
        + '</table:table-row><table:table-row table:number-rows-repeated="1048575"><table:table-cell office:value-type="float" '
        'office:value="1" table:number-columns-repeated="16"/></table:table-row>')
    # A header of 16,384 numbers, then a thousand rows of one number in the last column: 202 MB of records,
    # nearly all of them nulls.
    sheet_head = '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
    xlsx_with_sheet(f"{folder}/sparse-wide.xlsx", sheet_head + '<row r="1">' + "".join(f"<c><v>{j}</v></c>" for j in range(16384))
                    + "</row>" + "".join(f'<row r="{r}"><c r="XFD{r}"><v>1</v></c></row>' for r in range(2, 1002))
                    + "</sheetData></worksheet>")


# ---- names of other namespaces, and parts given twice ----
def namespaces(folder):
    """Elements and attributes of a foreign namespace beside the format's: none of them is a row, a cell or a
    reference. A worksheet wholly of another namespace holds nothing, and a package of two parts of one name
    is refused."""
    main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    head = '<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>'
    sst = '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="0" uniqueCount="0"/>'
    xlsx_with_sheet(f"{folder}/ext-row.xlsx",
                    f'<worksheet {main}><sheetData>{head}<row r="2"><c r="A2"><v>1</v></c></row></sheetData>'
                    '<extLst><ext uri="{00000000-0000-0000-0000-000000000000}"><q:row xmlns:q="urn:example:other" r="5">'
                    '<c r="A5" t="inlineStr"><is><t>bad</t></is></c></q:row></ext></extLst></worksheet>', sst)
    xlsx_with_sheet(f"{folder}/foreign-root.xlsx",
                    f'<worksheet xmlns="urn:example:other"><sheetData>{head}</sheetData></worksheet>', sst)
    xlsx_with_sheet(f"{folder}/foreign-attribute.xlsx",
                    f'<worksheet {main} xmlns:q="urn:example:other"><sheetData>{head}'
                    '<row r="2"><c q:r="C9" r="A2"><v>2</v></c></row></sheetData></worksheet>', sst)
    # Only a row's own children are cells, and only a cell's own <v> and <is> its value.
    two = '<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c><c r="B1" t="inlineStr"><is><t>g</t></is></c></row>'
    for name, row in [
        ("wrapped", '<c r="A2"><v>1</v></c><q:w xmlns:q="urn:example:other"><c r="B2" t="inlineStr"><is><t>hidden</t></is>'
                    '</c></q:w>'),
        ("nested", '<c r="A2"><v>1</v><c r="B2" t="inlineStr"><is><t>inner</t></is></c></c>'),
        ("nested-value", '<c r="A2" t="inlineStr"><q:w xmlns:q="urn:example:other"><is><t>deep</t></is><v>2</v></q:w>'
                         '<is><t>own</t></is></c><c r="B2"><q:w xmlns:q="urn:example:other"><v>3</v></q:w></c>'),
        # A cell without a value written right after one at its place takes it back.
        ("blank-after", '<c r="A2"><v>1</v></c><c r="A2"/><c r="B2" t="s"><v>0</v></c><c r="B2" t="s"/>'),
    ]:
        shared = ('<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="1" uniqueCount="1">'
                  '<si><t>s</t></si></sst>')
        xlsx_with_sheet(f"{folder}/{name}.xlsx", f'<worksheet {main}><sheetData>{two}<row r="2">{row}</row>'
                        '<row r="3"><c r="A3"><v>4</v></c></row></sheetData></worksheet>', shared)
    ods_table(f"{folder}/foreign-row.ods",
              '<table:table-row><table:table-cell office:value-type="string"><text:p>h</text:p></table:table-cell></table:table-row>'
              '<q:table-row xmlns:q="urn:example:other"><table:table-cell office:value-type="string"><text:p>bad</text:p>'
              '</table:table-cell></q:table-row>'
              '<table:table-row><table:table-cell office:value-type="string"><text:p>2</text:p></table:table-cell></table:table-row>')
    xlsx_with_sheet(f"{folder}/twice.xlsx", f'<worksheet {main}><sheetData>{head}</sheetData></worksheet>', sst)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of the duplicate name it is asked to write
        with zipfile.ZipFile(f"{folder}/twice.xlsx", "a") as z:
            z.writestr("xl/worksheets/sheet1.xml", f'<worksheet {main}><sheetData><row r="1"><c r="A1" t="inlineStr">'
                       '<is><t>other</t></is></c></row></sheetData></worksheet>')


def long_index(path):
    """Shared-string indices written with leading zeros, one of them longer than any index needs."""
    main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    sst = f'<sst {main} count="2" uniqueCount="2"><si><t>h</t></si><si><t>v</t></si></sst>'
    xlsx_with_sheet(path, f'<worksheet {main}><sheetData><row r="1"><c r="A1" t="s"><v>00</v></c></row>'
                    f'<row r="2"><c r="A2" t="s"><v>{"0" * 40}1</v></c></row></sheetData></worksheet>', sst)


def written_again(path):
    """A2 written 300 times, each time showing a shared string of 1 MB: the answer holds it once."""
    main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    sst = f'<sst {main} count="2" uniqueCount="2"><si><t>h</t></si><si><t>{"x" * (1 << 20)}</t></si></sst>'
    xlsx_with_sheet(path, f'<worksheet {main}><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2">'
                    + '<c r="A2" t="s"><v>1</v></c>' * 300 + '</row></sheetData></worksheet>', sst)


def written_between(folder):
    """A2 written again with B2 between: 300 times a shared string of 1 MB (.xlsx), 5,000 times one of 64 KiB
    (.xls); the answer holds two cells. And A2 and C2 given a value, then B2, then A2 and C2 without one (C2
    then widens nothing)."""
    main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    sst = (f'<sst {main} count="4" uniqueCount="4"><si><t>h</t></si><si><t>g</t></si><si><t>{"x" * (1 << 20)}</t></si>'
           '<si><t>b</t></si></sst>')
    header = '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
    xlsx_with_sheet(f"{folder}/written-between.xlsx", f'<worksheet {main}><sheetData>{header}<row r="2">'
                    + '<c r="A2" t="s"><v>2</v></c><c r="B2" t="s"><v>3</v></c>' * 300 + '</row></sheetData></worksheet>', sst)
    xlsx_with_sheet(f"{folder}/blank-between.xlsx", f'<worksheet {main}><sheetData>{header}<row r="2">'
                    '<c r="A2" t="s"><v>3</v></c><c r="B2" t="s"><v>3</v></c><c r="C2"><v>9</v></c><c r="A2" t="s"/>'
                    '<c r="C2"/></row><row r="3">'
                    '<c r="A3"><v>1</v></c></row><row r="4"><c r="B4"><v>4</v></c></row><row r="3"><c r="A3"/></row>'
                    '</sheetData></worksheet>', sst)
    xls_stream_file(f"{folder}/written-between.xls", sst_records(["h", "g", "w" * 65535, "b"]),
                    biff(0x00FD, struct.pack("<HHHI", 0, 0, 0, 0)) + biff(0x00FD, struct.pack("<HHHI", 0, 1, 0, 1))
                    + (biff(0x00FD, struct.pack("<HHHI", 1, 0, 0, 2)) + biff(0x00FD, struct.pack("<HHHI", 1, 1, 0, 3))) * 5000)


def written_over(path):
    """Each of 2,000 places written 20 times in a shuffled order, a header row first: numbers, inline and
    shared strings, and now and then a cell without a value."""
    import random
    main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    shared = [f"s{i}" + "t" * (i * 37) for i in range(50)]
    sst = f'<sst {main}>' + "".join(f"<si><t>{t}</t></si>" for t in shared) + "</sst>"
    pick = random.Random(67)
    writes = [(r, c) for r in range(2, 202) for c in range(10)] * 20
    pick.shuffle(writes)
    def cell(r, c):
        ref, kind = f"{col_name(c)}{r}", pick.randrange(10)
        if kind == 0:
            return f'<c r="{ref}"/>'
        if kind < 4:
            return f'<c r="{ref}"><v>{pick.randrange(1000)}</v></c>'
        if kind < 7:
            return f'<c r="{ref}" t="inlineStr"><is><t>i{pick.randrange(1000)}</t></is></c>'
        return f'<c r="{ref}" t="s"><v>{pick.randrange(50)}</v></c>'
    header = '<row r="1">' + "".join(f'<c r="{col_name(c)}1" t="inlineStr"><is><t>c{c}</t></is></c>' for c in range(10)) + "</row>"
    body = "".join(f'<row r="{r}">{cell(r, c)}</row>' for r, c in writes)
    xlsx_with_sheet(path, f"<worksheet {main}><sheetData>{header}{body}</sheetData></worksheet>", sst)


def blank_taken_back(path):
    """Empty texts, inline and shared, at D2 and F2, each taken back by a later cell without a value, one of
    them with B2 between; and one at C3 that stays, before the row's value at A3."""
    main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    sst = f'<sst {main}><si><t>h</t></si><si><t>g</t></si><si><t></t></si></sst>'
    xlsx_with_sheet(path, f'<worksheet {main}><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
                    '<row r="2"><c r="A2"><v>1</v></c><c r="D2" t="inlineStr"><is><t></t></is></c><c r="D2"/>'
                    '<c r="F2" t="s"><v>2</v></c><c r="B2"><v>3</v></c><c r="F2"/></row>'
                    '<row r="3"><c r="C3" t="inlineStr"><is><t></t></is></c><c r="A3"><v>5</v></c></row></sheetData></worksheet>', sst)


def written_twice_large(path):
    """240 cells of 1 MiB inline text in reverse order, then all written again: an answer of 240 MiB, whose
    first texts die as the second come."""
    main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    def body(out):
        out.write(f'<worksheet {main}><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>'.encode())
        for letter in "xy":
            text = (letter * (1 << 20)).encode()
            for r in range(241, 1, -1):
                out.write(f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t>'.encode() + text + b"</t></is></c></row>")
        out.write(b"</sheetData></worksheet>")
    xlsx_with_sheet(path, body)


def main():
    folder = sys.argv[1]
    if sys.argv[2:] == ["hostile"]:
        hostile(folder)
        return
    if sys.argv[2:] == ["amplified"]:
        amplified(folder)
        return
    if sys.argv[2:] == ["strings"]:
        strings(f"{folder}/strings.xlsx")
        return
    if sys.argv[2:] == ["cut-texts"]:
        cut_texts(folder)
        return
    if sys.argv[2:] == ["oversized"]:
        oversized(folder)
        return
    if sys.argv[2:] == ["budget"]:
        budget(folder)
        return
    if sys.argv[2:] == ["held"]:
        held(folder)
        return
    if sys.argv[2:] == ["namespaces"]:
        namespaces(folder)
        long_index(f"{folder}/long-index.xlsx")
        written_again(f"{folder}/written-again.xlsx")
        written_between(folder)
        written_over(f"{folder}/written-over.xlsx")
        written_twice_large(f"{folder}/written-twice-large.xlsx")
        blank_taken_back(f"{folder}/blank-taken-back.xlsx")
        return
    if sys.argv[2:] == ["records"]:
        records(f"{folder}/records.xls")
        return
    xlsx(f"{folder}/same.xlsx")
    ods(f"{folder}/same.ods")
    xls(f"{folder}/same.xls")
    xlsb(f"{folder}/same.xlsb")
    xlsx(f"{folder}/dates1904.xlsx", date1904=True)
    xls(f"{folder}/dates1904.xls", date1904=True)
    xlsb(f"{folder}/dates1904.xlsb", date1904=True)


main()
