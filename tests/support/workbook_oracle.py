#!/usr/bin/python3
"""Reads one sheet of an .xlsx/.xlsm workbook with openpyxl, or of an .xls workbook with xlrd, and prints the
records the page should get for it as JSON: {"columns", "rows", "sheets"}. An independent reader for the
import tests; it turns cells into values by the same published rules (dates as ISO text, durations as
H:MM:SS, the header row made unique) without sharing any code with the shell.

  workbook_oracle.py PATH [SHEET [whole]]

With "whole" an .xlsx is loaded whole rather than streamed: a cell given twice is then what its last
writing says, as openpyxl's default load makes it (the streaming reader keeps neither reliably).
"""
import datetime
import json
import math
import sys

ERRORS = {0x00: "#NULL!", 0x07: "#DIV/0!", 0x0F: "#VALUE!", 0x17: "#REF!", 0x1D: "#NAME?", 0x24: "#NUM!",
          0x2A: "#N/A", 0x2B: "#DATA!"}


def clock(seconds):
    return f"{seconds // 3600:02d}:{seconds % 3600 // 60:02d}:{seconds % 60:02d}"


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def date_text(value):
    if isinstance(value, datetime.datetime):
        if value.microsecond >= 500000:  # milliseconds are dropped after rounding to whole milliseconds
            value = value.replace(microsecond=(value.microsecond // 1000) * 1000)
        if (value.hour, value.minute, value.second, value.microsecond) == (0, 0, 0, 0):
            return value.strftime("%Y-%m-%d")
        return value.strftime("%Y-%m-%dT%H:%M:%S")
    if isinstance(value, datetime.date):
        return value.strftime("%Y-%m-%d")
    raise TypeError(value)


def from_serial(serial, date1904):
    """The date rule on a serial (days) of 1 or more; below 1 the time rule."""
    if serial < 1:
        return clock(round_half_away(serial * 86400))
    v = serial + (1462 if date1904 else 0)
    if v < 60:
        v += 1
    ms = round_half_away(v * 86400000)
    moment = datetime.datetime(1899, 12, 30) + datetime.timedelta(milliseconds=ms)
    return date_text(moment)


def openpyxl_rows(path, sheet, whole=False):
    import openpyxl
    workbook = openpyxl.load_workbook(path, data_only=True, read_only=not whole)
    names = workbook.sheetnames
    ws = workbook[sheet or names[0]]
    if not whole:
        ws.reset_dimensions()  # some writers state a wrong dimension; read every row
    date1904 = workbook.epoch == openpyxl.utils.datetime.CALENDAR_MAC_1904
    cells = {}
    for row in ws.iter_rows():
        for cell in row:
            value = cell.value
            if value is None:
                continue
            if isinstance(value, datetime.timedelta):
                value = clock(round_half_away(value.total_seconds()))
            elif isinstance(value, datetime.time):
                value = clock(value.hour * 3600 + value.minute * 60 + value.second + round_half_away(value.microsecond / 1e6))
            elif isinstance(value, (datetime.datetime, datetime.date)):
                # openpyxl has already turned the serial into a moment; go back to the serial for the rules
                moment = value if isinstance(value, datetime.datetime) else datetime.datetime.combine(value, datetime.time())
                serial = openpyxl.utils.datetime.to_excel(moment, workbook.epoch)
                value = from_serial(serial, date1904)
            elif isinstance(value, bool):
                pass
            elif isinstance(value, (int, float)):
                value = float(value)
            cells[(cell.row, cell.column)] = value
    return names, cells


def xlrd_rows(path, sheet):
    import xlrd
    workbook = xlrd.open_workbook(path, formatting_info=False)
    names = workbook.sheet_names()
    ws = workbook.sheet_by_name(sheet or names[0])
    cells = {}
    for r in range(ws.nrows):
        for c in range(ws.ncols):
            cell = ws.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                continue
            if cell.ctype == xlrd.XL_CELL_DATE:
                value = from_serial(cell.value, workbook.datemode == 1)
            elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
                value = bool(cell.value)
            elif cell.ctype == xlrd.XL_CELL_ERROR:
                value = ERRORS.get(cell.value, "#N/A")
            elif cell.ctype == xlrd.XL_CELL_NUMBER:
                value = float(cell.value)
            else:
                value = cell.value
            cells[(r, c)] = value
    return names, cells


def title(cell):
    if cell is None:
        return ""
    if isinstance(cell, bool):
        return "true" if cell else "false"
    if isinstance(cell, float):
        if cell.is_integer() and abs(cell) < 1e15:
            return str(int(cell))
        return json.dumps(cell)
    return cell


def records(cells):
    if not cells:
        return [], []
    rows_at = [r for r, _ in cells]
    cols_at = [c for _, c in cells]
    top, left = min(rows_at), min(cols_at)
    width = max(cols_at) - left + 1
    table = [[cells.get((r, left + c)) for c in range(width)] for r in range(top, max(rows_at) + 1)]
    blank = lambda row: all(v is None or v == "" for v in row)
    table = [row for row in table if not blank(row)]
    if not table:
        return [], []
    header, data = table[0], table[1:]
    seen, columns = {}, []
    for cell in header:
        name = title(cell) or "__EMPTY"
        if name in seen:
            k = seen[name]
            while f"{name}_{k}" in seen:
                k += 1
            seen[name] = k + 1
            name = f"{name}_{k}"
        seen[name] = seen.get(name, 1)
        columns.append(name)
    rows = [{columns[j]: (None if row[j] == "" else row[j]) for j in range(width)} for row in data]
    return columns, rows


def main():
    path = sys.argv[1]
    sheet = sys.argv[2] if len(sys.argv) > 2 else None
    whole = sys.argv[3:] == ["whole"]
    if path.lower().endswith(".xls"):
        names, cells = xlrd_rows(path, sheet)
    else:
        names, cells = openpyxl_rows(path, sheet, whole)
    columns, rows = records(cells)
    print(json.dumps({"columns": columns, "rows": rows, "sheets": names}))


main()
