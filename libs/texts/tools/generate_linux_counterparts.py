#!/usr/bin/env python3
"""Turns the Linux counterparts of Windows texts (data/linux_counterparts.tsv) into C++.

usage: generate_linux_counterparts.py TABLE OUT_CPP

One row per line: the Windows text's Chinese form, its Linux Chinese form and its Linux English
form, separated by tabs; lines starting with '#' are comments; escapes as in the runtime text
table. The generator refuses a row without three non-empty columns, a Windows text given twice,
and a row whose three forms do not use the same holes the same number of times. OUT_CPP is
written only when its text changed.
"""
import os
import sys
from collections import Counter

sys.dont_write_bytecode = True  # never leave a cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_runtime_texts import (  # noqa: E402
    cpp_literal, holes, table_rows, unescape, write_table_source)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    table, out_cpp = sys.argv[1], sys.argv[2]
    rows = []
    seen = {}
    for where, cols in table_rows(table):
        if len(cols) != 3:
            sys.exit(f"{where}: expected 3 tab-separated columns, found {len(cols)}")
        key, zh, en = (unescape(c, where) for c in cols)
        if not key or not zh or not en:
            sys.exit(f"{where}: empty text")
        if key in seen:
            sys.exit(f"{where}: the Windows text of {seen[key]} again")
        seen[key] = where
        if not Counter(holes(key)) == Counter(holes(zh)) == Counter(holes(en)):
            sys.exit(f"{where}: the three forms use different holes")
        rows.append((key, zh, en))

    write_table_source(
        out_cpp,
        ("libs/texts/tools/generate_linux_counterparts.py",
         "libs/texts/data/linux_counterparts.tsv"),
        "velsor/texts/platform_texts.hpp",
        "TextCounterpart",
        [f"{{{cpp_literal(key)}, {cpp_literal(zh)}, {cpp_literal(en)}}}" for key, zh, en in rows],
        "linux_text_counterparts()")


if __name__ == "__main__":
    main()
