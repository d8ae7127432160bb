"""What a row of a table found wrong."""

from harness.wine import check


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
