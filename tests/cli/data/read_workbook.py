#!/usr/bin/env python3
"""Reads a workbook with openpyxl, a reader independent of the writer, and prints each sheet as
JSON: its frozen cell, autofilter range, column widths and every cell with its kind."""
import json
import sys

import openpyxl


def kind(value):
    if value is None:
        return "empty"
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, (int, float)):
        return "number"
    return "text"


book = openpyxl.load_workbook(sys.argv[1])
sheets = []
for sheet in book.worksheets:
    sheets.append({
        "title": sheet.title,
        "freeze": sheet.freeze_panes,
        "filter": sheet.auto_filter.ref,
        "widths": {k: v.width for k, v in sheet.column_dimensions.items()},
        "rows": [[{"kind": kind(c.value), "value": c.value} for c in row]
                 for row in sheet.iter_rows()],
    })
json.dump(sheets, sys.stdout, ensure_ascii=False)
