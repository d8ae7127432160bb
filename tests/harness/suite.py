"""The command line through which CTest runs a suite under Wine. A suite is
a table of cases; each case runs in throwaway prefixes that CTest makes
first, as fixtures, and removes after the last case that needs them.

    DRIVER list          one line a case: its test name, labels (the first
                         its kind, the others after commas), cost, time
                         bound and the prefixes it runs in
    DRIVER case NAME     run one case in its prefixes

    python3 -m harness.suite template           make the prefix that every other copies
    python3 -m harness.suite template-cleanup   remove it, checking that no test wrote its libraries
    python3 -m harness.suite setup PREFIX       make a throwaway prefix
    python3 -m harness.suite cleanup PREFIX     stop its server and remove it

Paths come from the environment: SVCTOOL, TEST_SERVICE and STATE_DIR (where
the prefixes' locations are recorded), and for the tool's builds BUILD_ROOT.
"""

import sys
import time
import typing

from harness.wine import Failure, Prefix, check


class Case(typing.NamedTuple):
    """A case of a suite: its CTest name, what runs it (given the Prefix of
    each of its prefixes, in order), the names of those prefixes, and for
    CTest its cost (a longer one starts earlier), its bound in seconds and
    labels of its own. Its first label is the first part of its name."""
    name: str
    run: typing.Callable
    prefixes: typing.Tuple[str, ...]
    cost: int = 950
    timeout: int = 180
    labels: typing.Tuple[str, ...] = ()

    @property
    def label(self):
        return self.name.split(".", 1)[0]


def run_case(case):
    prefixes = [Prefix(name) for name in case.prefixes]
    for p in prefixes:
        if p.path is None:
            print(f"FAILED: no prefix {p.name} for {case.name}: run {case.label}.prefix_setup.{p.name} first",
                  file=sys.stderr)
            return 2
    started = time.time()
    try:
        case.run(*prefixes)
    except Failure as failure:
        # The case's name heads every failure: a row's check need not say it.
        print(f"FAILED: {case.name}: {failure}", file=sys.stderr)
        return 1
    except OSError as error:
        # A file the case expected is missing, or one it writes cannot be.
        print(f"FAILED: {case.name}: {error}", file=sys.stderr)
        return 1
    print(f"{case.name}: passed in {time.time() - started:.1f} s")
    return 0


def main(argv, cases, doc):
    """A driver's command line: list, or case NAME."""
    by_name = {case.name: case for case in cases}
    check(len(by_name) == len(cases), "two cases of one name")
    if len(argv) == 2 and argv[1] == "list":
        for case in cases:
            labels = ",".join((case.label,) + case.labels)
            print(f"{case.name} {labels} {case.cost} {case.timeout} {','.join(case.prefixes)}")
        return 0
    if len(argv) == 3 and argv[1] == "case" and argv[2] in by_name:
        return run_case(by_name[argv[2]])
    print(doc, file=sys.stderr)
    return 2


def prefixes_main(argv):
    try:
        if len(argv) == 2 and argv[1] in ("template", "template-cleanup"):
            template = Prefix(Prefix.TEMPLATE)
            if argv[1] == "template":
                template.create()
                return 0
            written = template.shared_files_written() if template.path else []
            template.remove()
            check(not written, f"library files of the template written by a test: {written[:5]}")
            return 0
        if len(argv) == 3 and argv[1] in ("setup", "cleanup") and argv[2] != Prefix.TEMPLATE:
            p = Prefix(argv[2])
            if argv[1] == "setup":
                p.create()
            else:
                p.remove()
            return 0
    except Failure as failure:
        print(f"FAILED: {' '.join(argv[1:])}: {failure}", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(prefixes_main(sys.argv))
