# Writes the .xlsx that LibreOffice or Gnumeric turns into the .xls beside this folder (see ../README.md).
import openpyxl
from openpyxl.chart import BarChart, LineChart, Reference
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Sales"
ws.append(["Month", "Units", "Price", "Note"])
rows = [("Jan", 12, 2.5, "first"), ("Feb", 17, 2.75, "été"), ("Mar", 9, 3.0, None), ("Apr", 21, 3.25, "last")]
for r in rows: ws.append(list(r))
ws["E1"] = "Total"
ws["E2"] = "=B2*C2"
chart = BarChart(); chart.title = "Units"
chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5), titles_from_data=True)
chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=5))
ws.add_chart(chart, "G2")
cs = wb.create_chartsheet("Chart1")
lc = LineChart(); lc.add_data(Reference(ws, min_col=3, min_row=1, max_row=5), titles_from_data=True)
cs.add_chart(lc)
ws2 = wb.create_sheet("After")
ws2.append(["Key", "Value"]); ws2.append(["a", 1]); ws2.append(["b", 2])
wb.save("charts.xlsx")
