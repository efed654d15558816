#!/usr/bin/python3
"""Writes the seeds of workbook_fuzz that stress the answer's budget, small enough to mutate quickly: rows
and cells repeated (.ods), a date attribute repeated over columns (.ods), shared strings shown by many cells
with escapes, quotes and nested rich-text runs (.xlsx), and a header of empty names (.xlsx).

  make_workbook_corpus.py FOLDER
"""
import os
import sys
import zipfile

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def xlsx(path, sheet, shared):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
                   '<sheet name="S" sheetId="1" r:id="rId1"/><sheet name="T&quot;" sheetId="2" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        z.writestr("xl/sharedStrings.xml", f'<sst xmlns="{MAIN}">{shared}</sst>')
        z.writestr("xl/worksheets/sheet1.xml", f'<?xml version="1.0"?><worksheet xmlns="{MAIN}"><sheetData>{sheet}</sheetData></worksheet>')


def ods(path, rows):
    head = ('<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">'
            '<office:body><office:spreadsheet><table:table table:name="S">')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", head + rows + "</table:table></office:spreadsheet></office:body></office:document-content>")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    header = "<table:table-row>" + "".join(
        f'<table:table-cell office:value-type="string"><text:p>{c}</text:p></table:table-cell>' for c in "ab\"") + "</table:table-row>"
    ods(f"{folder}/budget-repeated.ods", header
        + '<table:table-row table:number-rows-repeated="9999"><table:table-cell table:number-columns-repeated="3" '
          'office:value-type="float" office:value="0.111111111111"/></table:table-row>'
        + '<table:table-row table:number-rows-repeated="99"><table:table-cell table:number-columns-repeated="90" '
          'office:value-type="date" office:date-value="2024-01-15T10:30:00.250"/><table:table-cell office:value-type="string">'
          '<text:p>x<text:s text:c="999"/>"\\</text:p></table:table-cell></table:table-row>')
    shared = ("<si><t>_x0001__x0022_\"</t></si>"
              + "<si>" + "<r><t>_x</t></r><r><rPr><b/></rPr><t>0001_</t></r>" * 50 + "</si>"
              + '<si><t>ab</t><rPh sb="0" eb="1"><t>_x</t></rPh></si>')
    rows = '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="Z1" t="s"><v>2</v></c></row>' + "".join(
        f'<row r="{r}"><c r="A{r}" t="s"><v>{r % 3}</v></c><c r="C{r}" t="e"><v>#DIV/0!</v></c><c r="D{r}" t="b"><v>0</v></c></row>'
        for r in range(2, 60))
    xlsx(f"{folder}/budget-shared.xlsx", rows, shared)


main()
