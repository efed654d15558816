# Writes the .xlsx that LibreOffice or Gnumeric turns into the .xls beside this folder (see ../README.md).
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Лист1"
ws.append(["Город", "Жители"]); ws.append(["Москва", 13010112]); ws.append(["Санкт-Петербург", 5601911])
wb.save("excel95-cyrillic.xlsx")
