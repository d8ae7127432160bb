"""The fleet recipes' side of the tests: sc.exe's stand-in, the list of
machines and what a run said against its summary."""

import os
import re

from harness.wine import SERVICE, SVCTOOL

# sc.exe for the recipes: Wine's own, behind a stand-in that drops the
# \\MACHINE argument, which Wine's sc does not take. The cmd recipe starts
# it inside Wine; a Linux process (PowerShell) through sc_standin.py beside
# this file, which starts it once more where Wine did not start it.
SC_STANDIN = os.path.join(os.path.dirname(SVCTOOL), "sc_standin.exe")
SC_STANDIN_FROM_LINUX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sc_standin.py")


# Why a failing start's line may give: under Wine, a start right after the
# stop is now and then refused while the service's old process goes (its
# binary path was changed on its stop); the recipe then starts it itself,
# and finds the same. The report's start outcome is then either.
ACCEPTED_OR_AGAIN = "(start accepted|restart not confirmed)"


def see(machine, why, folder, escaped=False):
    """The end of a recipe's line that names the machine's report in the
    folder (a placeholder that the check fills in): "(WHY, see
    FOLDER/MACHINE.log)", as a regular expression; why is one already when
    escaped."""
    return ((r"\(" + why + re.escape(", see ")) if escaped else re.escape(f"({why}, see ")) + folder + \
        re.escape(f"/{machine}.log)")


def start_it(machine):
    """The way back that every recipe names for a machine whose service may
    be left stopped, as a regular expression."""
    return re.escape(f'start it with: sc.exe "\\\\{machine}" start "{SERVICE}"')


def write_machine_list(folder, machines, encoding):
    """The recipes' machines.txt in the folder: the lines given, in the
    encoding given, CR LF a line, as Windows writes them; none when machines
    is None."""
    listed = os.path.join(folder, "machines.txt")
    if os.path.exists(listed):
        os.remove(listed)
    if machines is not None:
        with open(listed, "w", newline="\r\n", encoding=encoding) as f:
            f.write("".join(m + "\n" for m in machines))


def leave_earlier_summary(folder, newline="\n"):
    """The summary of an earlier run, which the next run must not leave
    standing."""
    with open(os.path.join(folder, "summary.txt"), "w", newline=newline) as f:
        f.write("1 machine: 1 running at the end\n")


def said_lines_problem(said, expected):
    """None when every line said matches its regular expression, one for one;
    else what was said against what was expected."""
    if len(said) == len(expected) and all(re.fullmatch(e, line) for e, line in zip(expected, said)):
        return None
    return f"said {said!r}, not {expected!r}"
