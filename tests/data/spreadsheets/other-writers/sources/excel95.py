# Writes the .xlsx that LibreOffice or Gnumeric turns into the .xls beside this folder (see ../README.md).
import openpyxl, datetime
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Café"
ws.append(["Name", "Born", "Score", "Passed", "Remark"])
ws.append(["Zoë", datetime.date(1970, 5, 17), 91.5, True, "très bien – 5 €"])
ws.append(["Ørjan", datetime.date(1999, 12, 31), 47, False, "naïve"])
ws.append(["Łukasz", None, 3, None, "=A2&\"!\""])
ws["F1"] = "Sum"; ws["F2"] = "=C2+C3"
ws["B2"].number_format = "yyyy-mm-dd"; ws["B3"].number_format = "yyyy-mm-dd"
ws2 = wb.create_sheet("Zweite Tabelle")
ws2.append(["x", "y"]); ws2.append([1, "eins"]); ws2.append([2, "zwei"])
wb.save("excel95.xlsx")
