#!/usr/bin/env python3
"""fleet/restart-all.cmd as it stands, run by Wine's cmd with the tool of
each build, in that build's first prefix of the system tests (whose test
names it shares: system.fleet_cmd.ROW.BUILD, a test a row). Wine's SCM takes any machine name
for this one, so every machine of a list is that one service; sc.exe is
Wine's own behind the stand-in (harness/recipes.py).

    cmd_test.py list | case NAME     (harness/suite.py)
"""

import concurrent.futures
import os
import re
import shutil
import sys
import tempfile
import typing

from harness import suite
from harness.recipes import ACCEPTED_OR_AGAIN, SC_STANDIN, leave_earlier_summary, said_lines_problem, start_it, write_machine_list
from harness.rows import Problems
from harness.tool import BUILDS, Build, report
from harness.wine import RUN_SECONDS, winpath


FLEET_CMD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fleet", "restart-all.cmd")


class CmdRun(typing.NamedTuple):
    """A run of the cmd recipe: the service's mode, the lines of machines.txt
    (None: no list), written in the encoding given with CR LF line ends, the
    arguments, the lines said ({log} stands for the log of the first machine
    in the logs), the exit code, the state at the end (None: not looked at),
    and the logs expected: the machine as the tool was given it, the stop's
    and the start's outcome (None: either). Its name is its test's,
    system.fleet_cmd.NAME.BUILD; what says what it shows."""
    name: str
    what: str
    mode: str
    machines: typing.Optional[list]
    arguments: str
    lines: list
    code: int
    state: typing.Optional[str]
    logs: dict
    encoding: str = "latin-1"
    # SVCRESTART_SETTLE; None: the recipe's own default.
    settle: typing.Optional[str] = "2"


ACCEPTED_OR_AGAIN_SEE = r" \(" + ACCEPTED_OR_AGAIN + r", see {log}\)"

FLEET_CMD_RUNS = [
    CmdRun("every_restart_confirmed", "every restart confirmed: a name with a blank, \\\\NAME", "quick", ["srv01", "\\\\srv02", "build farm"], "",
           ["srv01: restarted", "srv02: restarted", "build farm: restarted", "3 machines: 3 running at the end"], 0,
           "RUNNING", {"srv01": ("srv01", b"True", b"True"), "srv02": ("\\\\srv02", b"True", b"True"),
                       "build farm": ("build farm", b"True", b"True")}),
    CmdRun("slow_stop", "a slow stop: left stopped, started again", "slow-stop", ["srv03"], "",
           [r"srv03: left stopped by the restart, started again \(restart not confirmed, see {log}\)",
            "1 machine: 1 running at the end"], 0, "RUNNING", {"srv03": ("srv03", b"True", b"False")}),
    CmdRun("slow_stop_no_recovery", "a slow stop, recovery turned off", "slow-stop", ["srv04"], " /norecovery",
           [r"srv04: still not running \(state (1 STOPPED|3 STOP_PENDING)\): " + start_it("srv04") +
            r" \(restart not confirmed, see {log}\)", "1 machine: 0 running at the end, 1 not: srv04"],
           1, None, {"srv04": ("srv04", b"True", b"False")}),
    CmdRun("stop_refused", "the stop refused: nothing restarted", "no-stop", ["srv05"], "",
           [r"srv05: not restarted, running as before \(state 4 RUNNING\) \(restart not confirmed, see {log}\)",
            "1 machine: 1 running at the end, 1 not restarted: srv05"], 2, "RUNNING",
           {"srv05": ("srv05", b"False", b"False")}),
    # Wine's sc says no more than its exit code; no wait for a refused start.
    CmdRun("start_refused", "the start refused: sc.exe's answer in the line", "no-restart", ["srv06"], "",
           [r"srv06: still not running \(state 1 STOPPED; the start failed: sc\.exe start:.*\): " + start_it("srv06") +
            r" \(restart not confirmed, see {log}\)", "1 machine: 0 running at the end, 1 not: srv06"], 1,
           "STOPPED", {"srv06": ("srv06", b"True", b"False")}),
    # Wine's type stops a UTF-16 file at its first zero byte, where Windows'
    # decodes it: such a list is not tried here.
    CmdRun("list_with_blanks", "a list with blanks and tabs, comments, a machine named thrice", "quick",
           ["# the build farm", "", "  \t srv21 \t", "; old", "\\\\SRV21", "srv21", "   "], "",
           ["srv21: restarted", "1 machine: 1 running at the end"], 0, "RUNNING",
           {"srv21": ("srv21", b"True", b"True")}),
    CmdRun("fail_start", "a start accepted, the service stopped in its start-up: started but not running", "fail-start", ["srv07"],
           "", [r"srv07: started but not running \(state 1 STOPPED, exit code 1066, service exit code 42\): " +
                start_it("srv07") + ACCEPTED_OR_AGAIN_SEE, "1 machine: 0 running at the end, 1 not: srv07"],
           1, "STOPPED", {"srv07": ("srv07", b"True", None)}),
    # Its service runs at the first look and is gone within the default
    # settle time.
    CmdRun("die_start", "running at first, gone within the settle time: started but not running", "die-start", ["srv08"], "",
           [r"srv08: started but not running \(state 1 STOPPED, exit code 1067\): " + start_it("srv08") +
            ACCEPTED_OR_AGAIN_SEE, "1 machine: 0 running at the end, 1 not: srv08"],
           1, "STOPPED", {"srv08": ("srv08", b"True", None)}, settle=None),
    # %OS% would be Windows_NT, were the name expanded once more.
    CmdRun("names_cmd_would_change", "names that cmd would change: refused, the others run", "quick", ["srv%OS%x", "srv09", "a!b", "50%"], "",
           [r"srv%OS%x: not run: the name holds a percent sign or an exclamation mark, which cmd would change",
            "srv09: restarted",
            r"a!b: not run: the name holds a percent sign or an exclamation mark, which cmd would change",
            r"50%: not run: the name holds a percent sign or an exclamation mark, which cmd would change",
            r"1 machine: 1 running at the end, 3 names not run: see their lines"], 1, "RUNNING",
           {"srv09": ("srv09", b"True", b"True")}),
    CmdRun("no_list", "no list: said, the summary of an earlier run replaced", "quick", None, "",
           [r"restart-all\.cmd: the list of machines cannot be read: .*machines\.txt"], 1, "RUNNING", {}),
    CmdRun("list_without_machines", "a list that names no machine", "quick", ["# nothing yet", "  "], "",
           [r"restart-all\.cmd: the list of machines names no machine: .*machines\.txt"], 1, "RUNNING", {}),
]


def recipe_in(folder, b):
    """The recipe and the tool in a new folder; gives the command line of a
    scheduled task that runs the script by its path, open for its arguments
    and the closing quote."""
    os.makedirs(folder)
    shutil.copy(b.exe, os.path.join(folder, "svcrestart.exe"))
    shutil.copy(FLEET_CMD, folder)
    return 'cmd /s /c ""' + winpath(os.path.join(folder, "restart-all.cmd")) + '"'


def check_cmd_run(p, b, row):
    """One run of the cmd recipe for many machines, as it stands, under
    Wine's cmd, from a folder whose path holds blanks, parentheses and "&",
    started from another folder as a scheduled task would be. Wine's SCM
    takes any machine name for this one."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-fleet-", ignore_cleanup_errors=True) as top:
        work = os.path.join(top, "Program Files (x86) & Co")
        elsewhere = os.path.join(top, "cwd")
        os.makedirs(elsewhere)
        command_line = recipe_in(work, b)
        p.install(row.mode)
        write_machine_list(work, row.machines, row.encoding)
        leave_earlier_summary(work, newline="\r\n")
        env = {"SVCRESTART_SC": winpath(SC_STANDIN)}
        if row.settle is not None:
            env["SVCRESTART_SETTLE"] = row.settle
        out, err, got = p.launch(command_line + row.arguments + '"', cwd=elsewhere, env=env,
                                 timeout=RUN_SECONDS * (len(row.machines or []) + 1))
        said = out.decode("latin-1").split("\r\n")
        problems = Problems()
        first_log = winpath(os.path.join(work, next(iter(row.logs), "") + ".log"))
        expected = [line.replace("{log}", re.escape(first_log)) for line in row.lines] + [""]
        problems.add(said_lines_problem(said, expected))
        problems.expect((err, got) == (b"", row.code),
                        f"standard error {err!r} and exit code {got}, not nothing and {row.code}")
        with open(os.path.join(work, "summary.txt"), "rb") as f:
            problems.expect(f.read() == out, "summary.txt is not what was said")
        logs = sorted(name[:-4] for name in os.listdir(work) if name.endswith(".log"))
        problems.expect(logs == sorted(row.logs), f"logs {logs}, not {sorted(row.logs)}")
        for name in logs:
            with open(os.path.join(work, name + ".log"), "rb") as f:
                kept = f.read()
            machine, stop, start = row.logs.get(name, (name, b"?", b"?"))
            starts = (b"True", b"False") if start is None else (start,)
            problems.expect(name not in row.logs or
                            kept in [report(machine=machine.encode(), stop=stop, start=s) for s in starts],
                            f"{name}: report {kept!r}")
        if row.state is not None and p.wait_state(row.state)[0] != row.state:
            problems.add(f"the service is {p.state()[0]} at the end, not {row.state}")
        problems.check(f"{row.what}: ")


REFUSED = "{}: not run: the name holds a percent sign or an exclamation mark, which cmd would change"


def check_side_by_side(p, b):
    """Two runs started at once (two scheduled tasks of one account), each in
    a folder of its own with a list that it refuses whole: each says its own
    lines. Runs started in the same second took the same %RANDOM% names in
    %TEMP%, where one run removed the other's list."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-fleet-", ignore_cleanup_errors=True) as top:
        runs = {}
        for name in ("task one", "task two"):
            folder = os.path.join(top, name)
            runs[name] = recipe_in(folder, b) + '"'
            write_machine_list(folder, [f"{name[5:]}%x", f"{name[5:]}!y"], "latin-1")
        with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
            done = {name: pool.submit(p.launch, command, cwd=top, env={"SVCRESTART_SC": winpath(SC_STANDIN)},
                                      timeout=RUN_SECONDS)
                    for name, command in runs.items()}
    problems = Problems()
    for name, future in done.items():
        out, err, code = future.result()
        expected = [re.escape(REFUSED.format(f"{name[5:]}%x")), re.escape(REFUSED.format(f"{name[5:]}!y")),
                    re.escape("0 machines: 0 running at the end, 2 names not run: see their lines"), ""]
        problems.add(said_lines_problem(out.decode("latin-1").split("\r\n"), expected))
        problems.expect((err, code) == (b"", 1), f"{name}: standard error {err!r} and exit code {code}")
    problems.check("two runs side by side: ")


def suite_cases():
    cases = []
    for build in BUILDS:
        prefixes = (f"{build}.1",)
        cases += [suite.Case(f"system.fleet_cmd.{row.name}.{build}",
                             lambda p, build=build, row=row: check_cmd_run(p, Build(build), row), prefixes)
                  for row in FLEET_CMD_RUNS]
        cases.append(suite.Case(f"system.fleet_cmd.side_by_side.{build}",
                                lambda p, build=build: check_side_by_side(p, Build(build)), prefixes))
    return cases


if __name__ == "__main__":
    sys.exit(suite.main(sys.argv, suite_cases(), __doc__))
