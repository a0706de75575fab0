#!/usr/bin/python3
"""Reads a report workbook with openpyxl, as a spreadsheet user's script
would, and checks what a supervisor relies on: a summary sheet first, a
sheet per branch; codes and control numbers as text, money as numbers in
the format #,##0.00, dates as dates; the header row frozen and filtered;
column widths that fit the texts; totals as SUM formulas whose stored
values equal the sums of the cells, and the summary's formulas pointing at
them. Prints what it read as JSON (sums in cents); exits 1 naming the first
thing that is wrong."""
import datetime
import json
import re
import sys
from decimal import Decimal

import openpyxl

MONEY = ("Valor das notas", "Taxa", "Percentual", "Total")


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def cents(value):
    return int((Decimal(str(value)) * 100).quantize(Decimal(1)))


def width(text):
    return len(str(text))


def main(path):
    formulas = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True)
    names = formulas.sheetnames
    if names[0] != "Resumo":
        fail("a primeira aba não é o resumo: %r" % names)
    out = {"sheets": names, "branches": {}}
    for name in names[1:]:
        f, v = formulas[name], values[name]
        header = [c.value for c in f[1]]
        col = {h: i for i, h in enumerate(header)}
        if f.freeze_panes != "A2":
            fail("%s: cabeçalho não congelado (%s)" % (name, f.freeze_panes))
        last = f.max_row - 1  # the totals' row is the last
        if f.auto_filter.ref != "A1:M%d" % last:
            fail("%s: filtro %s" % (name, f.auto_filter.ref))
        rows = list(f.iter_rows(min_row=2, max_row=last))
        for r in rows:
            for h in ("Cliente", "Controle"):
                c = r[col[h]]
                if c.value is not None and c.data_type != "s":
                    fail("%s: %s não é texto: %r" % (name, h, c.value))
            for h in MONEY:
                c = r[col[h]]
                if c.value is not None and (c.data_type != "n" or c.number_format != "#,##0.00"):
                    fail("%s: %s não é dinheiro: %r %s" % (name, h, c.value, c.number_format))
            for h in ("Início", "Fim", "Calculado em"):
                c = r[col[h]]
                if c.value is not None and not isinstance(c.value, datetime.datetime):
                    fail("%s: %s não é data: %r" % (name, h, c.value))
            if r[col["Nome"]].data_type != "s":
                fail("%s: nome não é texto" % name)
        for h in header:
            letter = openpyxl.utils.get_column_letter(col[h] + 1)
            longest = max([width(h)] + [width(r[col[h]].value) for r in rows if isinstance(r[col[h]].value, str)])
            if f.column_dimensions[letter].width < min(longest, 60):
                fail("%s: coluna %s estreita demais" % (name, h))
        sums, totals = {}, {}
        for h in ("Notas",) + MONEY:
            letter = openpyxl.utils.get_column_letter(col[h] + 1)
            cell = f.cell(row=f.max_row, column=col[h] + 1)
            if cell.value != "=SUM(%s2:%s%d)" % (letter, letter, last):
                fail("%s: total de %s é %r" % (name, h, cell.value))
            stored = v.cell(row=f.max_row, column=col[h] + 1).value
            total = sum(r[col[h]].value or 0 for r in rows)
            if h == "Notas":
                sums[h], totals[h] = total, stored
            else:
                sums[h], totals[h] = sum(cents(r[col[h]].value or 0) for r in rows), cents(stored)
            if sums[h] != totals[h]:
                fail("%s: a soma de %s (%s) difere do total gravado (%s)" % (name, h, sums[h], totals[h]))
        out["branches"][name] = {
            "rows": len(rows),
            "sums": sums,
            "codes": [r[col["Cliente"]].value for r in rows],
            "names": [r[col["Nome"]].value for r in rows],
            "controls": [r[col["Controle"]].value for r in rows],
        }
    s, sv = formulas["Resumo"], values["Resumo"]
    out["title"] = [s.cell(row=i, column=1).value for i in (1, 2, 3)]
    summary = []
    for row in range(6, s.max_row + 1):
        cells = [s.cell(row=row, column=c) for c in range(1, 10)]
        stored = [sv.cell(row=row, column=c).value for c in range(1, 10)]
        if cells[0].value == "Total geral":
            out["total"] = {"calculations": stored[2], "notas": stored[3],
                            "cents": [cents(x) for x in stored[4:8]], "open": stored[8]}
            continue
        m = re.fullmatch(r"='(.+)'!K(\d+)", cells[7].value or "")
        if not m or cents(stored[7]) != out["branches"][m.group(1)]["sums"]["Total"]:
            fail("resumo: o total de %s não aponta para a aba: %r" % (cells[0].value, cells[7].value))
        summary.append({"branch": cells[0].value, "name": cells[1].value, "calculations": stored[2],
                        "total": cents(stored[7]), "open": stored[8]})
    out["summary"] = summary
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
