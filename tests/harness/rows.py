"""Tables of named rows, and the checking of them."""

from harness.wine import Failure, check


def check_rows(rows, check_row):
    """Checks every row of a table, and reports every failing one."""
    failures = []
    for row in rows:
        try:
            check_row(row)
        except Failure as failure:
            failures.append(str(failure))
    check(not failures, "\n".join(failures))


class Problems:
    """What one row found wrong, gathered so that a failing row says all of
    it at once."""

    def __init__(self):
        self.found = []

    def expect(self, condition, what):
        if not condition:
            self.found.append(what)

    def add(self, what):
        """A problem; None is none."""
        if what is not None:
            self.found.append(what)

    def check(self, what, joiner="; ", tail=""):
        """A Failure naming the row and every problem, when there is one."""
        check(not self.found, what + joiner.join(self.found) + tail)
