"""The fleet recipes' side of the tests: sc.exe's stand-in, the list of
machines, what a run said against its summary, and the one check of a run
of the cmd or the PowerShell recipe."""

import csv
import io
import os
import re
import shutil
import tempfile
import typing

from harness import wine
from harness.rows import Problems
from harness.tool import report
from harness.wine import SERVICE, SVCTOOL

# sc.exe for the recipes: Wine's own, behind a stand-in that drops the
# \\MACHINE argument, which Wine's sc does not take. The cmd recipe starts
# it inside Wine; a Linux process (PowerShell) through the program sc_standin
# beside this file (harness.sc_standin), which starts it once more where Wine
# did not start it.
SC_STANDIN = os.path.join(os.path.dirname(SVCTOOL), "sc_standin.exe")
SC_STANDIN_FROM_LINUX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sc_standin")
TOOL_STANDIN = os.path.join(os.path.dirname(SVCTOOL), "tool_standin.exe")


# Why a failing start's line may give: under Wine, a start right after the
# stop is now and then refused while the service's old process goes (its
# binary path was changed on its stop); the recipe then starts it itself,
# and finds the same. The report's start outcome is then either.
ACCEPTED_OR_AGAIN = "(start accepted|restart not confirmed)"


def accepted_or_again(machine):
    """The end of the line of a machine whose start failed (ACCEPTED_OR_AGAIN),
    from the blank before it, which names its report in the run's folder."""
    return " " + see(machine, ACCEPTED_OR_AGAIN, "{w}", escaped=True)


def either_start(machine):
    """The reports of a failing start's machine (ACCEPTED_OR_AGAIN)."""
    return (report(machine), report(machine, start=b"False"))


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


class RecipeRun(typing.NamedTuple):
    """A run of a recipe for many machines, in a folder of its own that
    holds the recipe, the tool (or the bytes in exe that stand for it), the
    list and an earlier run's summary: the service's mode (None: no
    service), the lines of machines.txt (None: no list), written in the
    encoding given with CR LF line ends, the recipe's options, the lines
    said (regular expressions; "{w}/" is the run's folder as the recipe
    names it), the exit codes allowed, the state at the end (None: not
    looked at), and every report kept, by machine: its bytes, a tuple of
    them (one of them), or None (kept, its bytes not known). Its name ends
    its test's; what says what it shows."""
    name: str
    what: str
    mode: typing.Optional[str]
    machines: typing.Optional[list]
    options: list
    lines: list
    codes: tuple
    state: typing.Optional[str]
    logs: dict
    encoding: str = "latin-1"
    # The settle time given to the recipe; None: its own default.
    settle: typing.Optional[str] = "2"
    # The PowerShell recipe's rows run in two halves side by side, a prefix each.
    part: int = 1
    exe: typing.Optional[bytes] = None
    # A machine whose report cannot be written (a folder stands where it goes).
    unwritable_log: str = ""
    # The service's start type made DISABLED before the run.
    disabled: bool = False
    # Every argument vector that sc.exe was given, as a set of tuples; None:
    # not looked at.
    calls: typing.Optional[set] = None
    # Every argument vector that the tool was given, as a set of tuples,
    # recorded by a stand-in that runs the real tool; None: the tool alone.
    tool_calls: typing.Optional[set] = None


class Recipe(typing.NamedTuple):
    """How a recipe is run: its file, the name of a run's folder (whose path
    may hold what the recipe must quote), the line end and the encoding of
    what it says, how it names a file of a folder (the folder's path with
    its separator), and run(p, folder, row, exe), which gives its standard
    output, standard error and exit code."""
    file: str
    folder: str
    newline: str
    encoding: str
    named: typing.Callable
    run: typing.Callable
    # Whether it writes outcomes.csv beside summary.txt.
    outcomes: bool = False
    # How it spells an option of a shared scenario (harness.scenarios).
    spelling: dict = {}


# outcomes.csv: its header, and every field quoted (RFC 4180).
OUTCOME_FIELDS = ["Name", "Outcome", "Restarted", "State", "ProcessId", "ExitCode", "ServiceExitCode", "Log"]


def outcomes_problem(path, lines, encoding="utf-8"):
    """None when outcomes.csv at PATH holds its header and, in order, a row
    for each of the lines (NAME: OUTCOME each), in the encoding given
    (UTF-8; cmd's, the console's code page, as its lines are), with CR LF
    line ends and every field quoted; else what it holds."""
    if not os.path.exists(path):
        return "no outcomes.csv"
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode(encoding)
    except UnicodeDecodeError:
        return f"outcomes.csv is not {encoding}: {data!r}"
    rows = list(csv.reader(io.StringIO(text, newline="")))
    if (not text.endswith("\r\n") or text.replace("\r\n", "").count("\n") or len(rows) != len(lines) + 1 or
            rows[0] != OUTCOME_FIELDS or any(len(row) != len(OUTCOME_FIELDS) for row in rows)):
        return f"outcomes.csv {data!r} is not a header and one row per line of {lines!r}"
    for row, line in zip(rows[1:], lines):
        if f"{row[0]}: {row[1]}" != line:
            return f"outcomes.csv's row {row!r} is not the line {line!r}"
    quoted = all(re.fullmatch(r'"([^"]|"")*"(,"([^"]|"")*")*', record) for record in text.split("\r\n")[:-1])
    return None if quoted else f"outcomes.csv {data!r} has a field that is not quoted"


# A program named canary, on the path of every run, that records that it
# ran: no line of a list may ever run a command.
CANARY_SH = "#!/bin/sh\nprintf '%s\\n' \"canary $*\" >> \"$(dirname \"$0\")/ran.txt\"\n"
CANARY_CMD = "@echo canary %*>> \"%~dp0ran.txt\"\r\n"


def make_canary(folder):
    """The canary in the folder, for Linux and for cmd; gives the file in
    which it records what it was run with."""
    os.makedirs(folder)
    for name, text in (("canary", CANARY_SH), ("canary.cmd", CANARY_CMD)):
        path = os.path.join(folder, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        os.chmod(path, 0o755)
    return os.path.join(folder, "ran.txt")


def recorded_calls(path):
    """The argument vectors that a stand-in recorded, as a set."""
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as f:
        return {tuple(line.split("\t")) for line in f.read().splitlines()}


# What a recipe runs from the files beside it: restart-all.ps1 the step on
# one machine, which the playbook sends to each host.
STEP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fleet", "restart-step.ps1")
BESIDE = {"restart-all.ps1": [STEP]}


def put_recipe(folder, recipe_file, exe, exe_bytes=None):
    """A new folder with the recipe, the files it runs beside it, and the
    tool, or the bytes given in its place."""
    os.makedirs(folder)
    for name in [recipe_file] + BESIDE.get(os.path.basename(recipe_file), []):
        shutil.copy(name, folder)
    there = os.path.join(folder, "svcrestart.exe")
    if exe_bytes is None:
        shutil.copy(exe, there)
    else:
        with open(there, "wb") as f:
            f.write(exe_bytes)


def check_recipe_run(p, recipe, row, exe):
    """One run of the recipe as its row gives it, with the tool exe; every
    problem found is said at once."""
    # A shared scenario's options in the recipe's spelling, its lines with
    # the recipe's name.
    row = row._replace(options=[word for option in row.options for word in recipe.spelling.get(option, [option])],
                       lines=[line.replace("{recipe}", re.escape(os.path.basename(recipe.file))) for line in row.lines])
    with tempfile.TemporaryDirectory(prefix="svcrestart-fleet-", ignore_cleanup_errors=True) as top:
        work = os.path.join(top, recipe.folder)
        put_recipe(work, recipe.file, exe, row.exe)
        if row.tool_calls is not None:
            os.rename(os.path.join(work, "svcrestart.exe"), os.path.join(work, "svcrestart-real.exe"))
            shutil.copy(TOOL_STANDIN, os.path.join(work, "svcrestart.exe"))
        leave_earlier_summary(work, newline=recipe.newline)
        if row.unwritable_log:
            os.mkdir(os.path.join(work, row.unwritable_log + ".log"))
        try:
            if row.mode:
                p.install(row.mode)
                if row.disabled:
                    p.svctool("disable")
            else:
                p.svctool("remove")
        except wine.Failure as failure:
            raise wine.Failure(f"{row.what}: the service before the run: {failure}") from None
        write_machine_list(work, row.machines, row.encoding)
        canary_ran = make_canary(os.path.join(top, "canary"))
        calls, tool_calls = os.path.join(top, "sc-calls.txt"), os.path.join(top, "tool-calls.txt")
        out, err, code = recipe.run(p, work, row, {"STANDIN_RECORD": wine.winpath(calls),
                                                   "STANDIN_TOOL_RECORD": wine.winpath(tool_calls),
                                                   "WINEPATH": wine.winpath(os.path.dirname(canary_ran)),
                                                   "PATH": os.path.dirname(canary_ran) + ":" + os.environ["PATH"]})
        problems = Problems()
        problems.expect(not os.path.exists(canary_ran), "a line of the list ran a command")
        if row.calls is not None:
            given = recorded_calls(calls)
            problems.expect(given == row.calls, f"sc.exe was given {sorted(given)}, not {sorted(row.calls)}")
        if row.tool_calls is not None:
            given = recorded_calls(tool_calls)
            problems.expect(given == row.tool_calls, f"the tool was given {sorted(given)}, not {sorted(row.tool_calls)}")
        said = out.decode(recipe.encoding, errors="replace").split(recipe.newline)
        folder = re.escape(recipe.named(work))
        problems.add(said_lines_problem(said, [line.replace("{w}/", folder) for line in row.lines] + [""]))
        problems.expect((err, code in row.codes) == (b"", True),
                        f"standard error {err!r} and exit code {code}, not nothing and one of {row.codes}")
        summary_file = os.path.join(work, "summary.txt")
        summary = None
        if os.path.exists(summary_file):
            with open(summary_file, "rb") as f:
                summary = f.read()
        problems.expect(summary == out, f"summary.txt {summary!r} is not what was said")
        # A run that reached its machines (its last line is the summary).
        if recipe.outcomes and len(said) > 1 and re.match(r"\d+ machines?: ", said[-2]):
            # The lines of the list: all said but the summary and the end.
            problems.add(outcomes_problem(os.path.join(work, "outcomes.csv"), said[:-2], recipe.encoding))
        logs = sorted(name[:-4] for name in os.listdir(work)
                      if name.endswith(".log") and os.path.isfile(os.path.join(work, name)))
        problems.expect(logs == sorted(row.logs), f"reports of {logs}, not of {sorted(row.logs)}")
        for name in set(logs) & set(row.logs):
            wanted = row.logs[name]
            with open(os.path.join(work, name + ".log"), "rb") as f:
                kept = f.read()
            matches = wanted is None or (kept in wanted if isinstance(wanted, tuple) else kept == wanted)
            problems.expect(matches, f"{name}.log {kept!r}, not {wanted!r}")
        if row.state is not None:
            now = p.wait_state(row.state)[0]
            problems.expect(now == row.state, f"the service is {now} at the end, not {row.state}")
        problems.check(f"{row.what}: ")
