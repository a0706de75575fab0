#!/usr/bin/python3
"""Reads a report CSV as a spreadsheet user's script would, with the csv
module in the Portuguese dialect (';' between fields, decimal comma, UTF-8
with a byte order mark), writes the rows back in the same dialect and checks
that the bytes are the same. Prints what it read as JSON: the rows, and the
sums of the amount columns in cents."""
import csv
import io
import json
import sys
from decimal import Decimal


class Portuguese(csv.excel):
    delimiter = ";"
    lineterminator = "\r\n"


def cents(text):
    if text == "":
        return 0
    value = Decimal(text.replace(".", "").replace(",", "."))
    return int(value * 100)


def main(path):
    raw = open(path, "rb").read()
    if not raw.startswith(b"\xef\xbb\xbf"):
        sys.exit("sem BOM")
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.reader(f, dialect=Portuguese))
    out = io.StringIO(newline="")
    csv.writer(out, dialect=Portuguese).writerows(rows)
    if out.getvalue().encode("utf-8") != raw[3:]:
        sys.exit("o CSV escrito de novo difere do lido")
    header, body = rows[0], rows[1:]
    sums = {name: sum(cents(r[header.index(name)]) for r in body)
            for name in ("Valor das notas", "Taxa", "Percentual", "Total")}
    notes = sum(int(r[header.index("Notas")] or 0) for r in body)
    json.dump({"header": header, "rows": body, "sums": sums, "notas": notes}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
