"""The two Windows builds of the tool, and the lines its report is made of."""

import os
import re

BUILD_ROOT = os.environ.get("BUILD_ROOT", "")
BUILDS = ("i686", "x86_64")


class Build:
    """One Windows build of the tool: its exe, its probes and its address width."""

    def __init__(self, name):
        self.name = name
        self.dir = os.path.join(BUILD_ROOT, name)
        self.exe = os.path.join(self.dir, "svcrestart.exe")
        self.tools = os.path.join(self.dir, "tests", "windows")
        self.digits = 8 if name == "i686" else 16
        # Under qemu, Wine reports a 32-bit access violation as an illegal
        # instruction (C000001D), with no access kind or target.
        self.emulated_access_violation = name == "i686"

    def tool(self, name):
        return os.path.join(self.tools, f"{name}.exe")


LINE2 = b"Opening service Corvane Deployment Agent... "


def line1(machine=b""):
    return b"Connecting to Service Control Manager " + machine + b"..."


def report(machine=b"", stop=b"True", start=b"True"):
    """The whole report of a run that reached the start request."""
    return (line1(machine) + b"True\r\n" + LINE2 + b"True\r\n" + b"Stopping Service... " + stop +
            b"\r\n" + b"Starting Service... " + start + b"\r\n")


def run_error_line(b, number):
    """The run-time error line of a number, its address as wide as the
    build's pointers and taken as group 1."""
    return re.compile(rb"Runtime error %d at ([0-9A-F]{%d})\r\n" % (number, b.digits))
