#pragma once
// Reads an xlsx workbook back with an independent reader (Debian's python3-openpyxl), so
// tests check what a spreadsheet program would see, not what our writer meant to write.
// The result: {"sheets": [names], "merged": ["A2:G11", ...], "rows": [[values...], ...]
// (every row from row 1, trailing empty cells cut, empty cells null), "nonText": number
// of filled cells that are not text, "styles": {"A2": {"fill", "font", "size", "h", "v"}}
// for the title and identity cells}; {"error": text} when the reader fails.
#include <QFile>
#include <QProcess>
#include <QString>

#include "core/json.h"

inline Json readWorkbook(const QString& path)
{
    static const char* kScript = R"PY(
import json, sys
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
out = {"sheets": wb.sheetnames, "merged": sorted(str(r) for r in ws.merged_cells.ranges)}
rows = []
non_text = 0
for row in ws.iter_rows(min_row=1, max_row=ws.max_row):
    values = []
    for cell in row:
        if cell.value is not None and cell.data_type != "s":
            non_text += 1
        values.append(cell.value if cell.value is None else str(cell.value))
    while values and values[-1] is None:
        values.pop()
    rows.append(values)
out["rows"] = rows
out["nonText"] = non_text
styles = {}
for ref in ["A2", "G11", "H2", "H3", "H4", "H5", "H6", "I2", "I6"]:
    c = ws[ref]
    fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == "solid" else None
    styles[ref] = {"fill": fill if isinstance(fill, str) else None, "font": c.font.name,
                   "size": float(c.font.sz) if c.font.sz else None,
                   "h": c.alignment.horizontal, "v": c.alignment.vertical}
out["styles"] = styles
print(json.dumps(out))
)PY";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kScript), path});
    if (!python.waitForFinished(180000))
        return Json{{"error", "the reader did not finish"}};
    const QByteArray out = python.readAllStandardOutput();
    if (python.exitCode() != 0)
        return Json{{"error", python.readAllStandardError().toStdString()}};
    return parseJsonOrDiscard(QString::fromUtf8(out));
}
