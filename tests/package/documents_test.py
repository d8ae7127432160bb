#!/usr/bin/env python3
"""The exit codes that the documents name, against the program's: every
number that the program can end with by its run-time error line (those of
its fault table and of its run-time errors) stands in the README's table of
exit codes and in the release's text, and the two name the same codes.

    documents_test.py ROOT
"""

import os
import re
import sys


def read(root, path):
    with open(os.path.join(root, path)) as f:
        return f.read()


def codes_in(cell):
    """"200 to 218, 255" or "200-218, 255": the codes a cell names."""
    codes = set()
    for part in re.split(r",\s*", cell.strip()):
        span = re.fullmatch(r"(\d+)(?:\s*(?:to|-)\s*(\d+))?", part.strip())
        if not span:
            raise ValueError(f"not a code or a span of codes: {part!r}")
        first = int(span.group(1))
        codes |= set(range(first, int(span.group(2) or first) + 1))
    return codes


def main(argv):
    root = argv[1]
    program = {int(n) for n in re.findall(r"kRunError\w+ = (\d+);", read(root, "src/runtime/process.h"))}
    program |= {int(n) for n in re.findall(r"Make<E\w+>, [^,]+, (\d+)\}", read(root, "src/runtime/faults.cc"))}

    readme = read(root, "README.md").split("### Exit codes", 1)[1].split("\n\n", 2)[1]
    in_readme = set()
    for row in readme.splitlines()[2:]:
        in_readme |= codes_in(row.split("|")[1])
    text = read(root, "packaging/svcrestart.txt.in").split("\nExit codes\n", 1)[1]
    text = text.split("Codes from outside", 1)[0]
    in_text = set()
    for line in text.splitlines():
        code = re.match(r"^    (\d[\d, -]*?)(?:\s{2,}|$)", line)
        if code:
            in_text |= codes_in(code.group(1))

    failures = []
    if not program or not {0, 1} <= in_readme:
        failures.append(f"the program's codes {sorted(program)}, the README's {sorted(in_readme)}")
    for name, named in (("README.md", in_readme), ("svcrestart.txt", in_text)):
        if not program <= named:
            failures.append(f"{name} does not name the exit codes {sorted(program - named)}")
    if in_readme != in_text:
        failures.append(f"README.md names {sorted(in_readme - in_text)} and svcrestart.txt "
                        f"{sorted(in_text - in_readme)}, each where the other does not")
    print(f"the program can end with {sorted(program)} by its run-time error line; the README names "
          f"{sorted(in_readme)}, svcrestart.txt {sorted(in_text)}")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
