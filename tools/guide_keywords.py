#!/usr/bin/env python3
"""guide_keywords.py TEMBRIX [GUIDE]: writes each program's keyword table
into the user guide from the program's own declaration.

The guide marks each table with
    <!-- keywords of PROGRAM: from its declaration, tools/guide_keywords.py -->
    ...the table...
    <!-- end of keywords -->
and this script replaces what stands between the marks with the output of
`TEMBRIX help --markdown PROGRAM`.  A test holds the guide equal to the
declarations, so a change of a declaration fails it until this is run.
"""
import re
import subprocess
import sys

START = re.compile(r"<!-- keywords of (\S+): from its declaration, tools/guide_keywords.py -->\n")
END = "<!-- end of keywords -->\n"


def table(tembrix, program):
    return subprocess.run([tembrix, "help", "--markdown", program], check=True, capture_output=True,
                          text=True).stdout


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    tembrix = sys.argv[1]
    guide = sys.argv[2] if len(sys.argv) == 3 else "docs/guide.md"
    text = open(guide, encoding="utf-8").read()
    out, at = [], 0
    for m in START.finditer(text):
        end = text.index(END, m.end())
        out.append(text[at:m.end()])
        out.append(table(tembrix, m.group(1)))
        at = end
    out.append(text[at:])
    open(guide, "w", encoding="utf-8").write("".join(out))


if __name__ == "__main__":
    main()
