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
import sys
import tempfile
import time

from harness import suite, wine
from harness.recipes import (SC_STANDIN, Recipe, RecipeRun as Run, accepted_or_again, check_recipe_run, either_start,
                             leave_earlier_summary, outcomes_problem, put_recipe, said_lines_problem, see, start_it,
                             write_machine_list)
from harness.rows import Problems
from harness.scenarios import NO_RECOVERY, SCENARIOS
from harness.tool import BUILDS, Build, report
from harness.wine import RUN_SECONDS, SERVICE, winpath


FLEET_CMD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fleet", "restart-all.cmd")


# Its runs start it from another folder, as a scheduled task would, in a
# folder whose path holds blanks, parentheses and "&".
def command_line(folder):
    """The command line of a scheduled task that runs the recipe in the
    folder by its path, open for its arguments and the closing quote."""
    return 'cmd /s /c ""' + winpath(os.path.join(folder, "restart-all.cmd")) + '"'


def run_cmd(p, work, row, more_env):
    elsewhere = os.path.join(os.path.dirname(work), "cwd")
    os.makedirs(elsewhere)
    env = dict(more_env, SVCRESTART_SC=winpath(SC_STANDIN))
    if row.settle is not None:
        env["SVCRESTART_SETTLE"] = row.settle
    return p.launch(command_line(work) + "".join(" " + o for o in row.options) + '"', cwd=elsewhere, env=env,
                    timeout=RUN_SECONDS * (len(row.machines or []) + 1))


CMD = Recipe(FLEET_CMD, "Program Files (x86) & Co", "\r\n", "latin-1", lambda w: winpath(w) + "\\", run_cmd,
             outcomes=True, spelling={NO_RECOVERY: ["/norecovery"]})

FLEET_CMD_RUNS = [
    Run("every_restart_confirmed", "every restart confirmed: \\\\NAME, a name with _ and its trailing dot", "quick",
        ["srv01", "\\\\srv02", "build_farm."], [],
        ["srv01: restarted", "srv02: restarted", "build_farm: restarted", "3 machines: 3 running at the end"], (0,),
        "RUNNING", {"srv01": report(b"srv01"), "srv02": report(b"\\\\srv02"), "build_farm": report(b"build_farm")}),
    Run("stop_refused", "the stop refused: nothing restarted", "no-stop", ["srv05"], [],
        [r"srv05: not restarted, running as before \(state 4 RUNNING\) " + see("srv05", "restart not confirmed", "{w}"),
         "1 machine: 1 running at the end, 1 not restarted: srv05"], (2,), "RUNNING",
        {"srv05": report(b"srv05", stop=b"False", start=b"False")}),
    # Wine's type stops a UTF-16 file at its first zero byte, where Windows'
    # decodes it: such a list is not tried here.
    Run("list_with_blanks", "a list with blanks and tabs, comments, a machine named thrice", "quick",
        ["# the build farm", "", "  \t srv21 \t", "; old", "\\\\SRV21", "srv21", "   "], [],
        ["srv21: restarted", "1 machine: 1 running at the end"], (0,), "RUNNING", {"srv21": report(b"srv21")}),
    # %OS% would be Windows_NT, were the name expanded once more.
    Run("names_cmd_would_change", "names that cmd would change: refused, the others run", "quick", ["srv%OS%x", "srv09", "a!b", "50%"], [],
        [r"srv%OS%x: not run: the name holds a percent sign or an exclamation mark, which cmd would change",
         "srv09: restarted",
         r"a!b: not run: the name holds a percent sign or an exclamation mark, which cmd would change",
         r"50%: not run: the name holds a percent sign or an exclamation mark, which cmd would change",
         r"1 machine: 1 running at the end, 3 names not run: see their lines"], (1,), "RUNNING",
        {"srv09": report(b"srv09")}),
    # Each refused by name and why, and given to nothing; the only names of
    # the list, one of them written three ways, are each run once.
    Run("hostile_names", "lines that are not machine names: refused, named, given to nothing", "quick",
        ["srv&10", 'srv07"&type nul>"x', "srv01&canary", 'x" delete "Corvane Deployment Agent', "a b", "-x", "/x",
         "a^b", "ab\x07c", "a..b", "x" * 64 + ".y", "y." * 127 + "y", "srv-m\u00fcller", "SRV41.", "\\\\srv41",
         "srv41", "10.0.0.1", "Com1"], [],
        [re.escape(line) for line in (
            "srv&10: not run: not a machine name: it holds &",
            'srv07"&type nul>"x: not run: not a machine name: it holds "',
            "srv01&canary: not run: not a machine name: it holds &",
            'x" delete "Corvane Deployment Agent: not run: not a machine name: it holds "',
            "a b: not run: not a machine name: it holds a blank",
            "-x: not run: not a machine name: it starts with -",
            "/x: not run: not a machine name: it holds /",
            "a^b: not run: not a machine name: it holds ^",
            "ab\\x07c: not run: not a machine name: it holds a control character",
            "a..b: not run: not a machine name: a label of it is empty",
            "x" * 64 + ".y: not run: not a machine name: a label of it is longer than 63 characters",
            "y." * 127 + "y: not run: not a machine name: it is longer than 253 characters")] +
        # cmd takes ASCII names alone: the letter is shown as cmd reads it.
        [r"srv-m.ller: not run: not a machine name: it holds .", "SRV41: restarted", re.escape("10.0.0.1: restarted"),
         "Com1: not run: not a machine name: Windows keeps it for a device",
         "2 machines: 2 running at the end, 14 names not run: see their lines"], (1,), "RUNNING",
        {"SRV41": report(b"SRV41"), "10.0.0.1": report(b"10.0.0.1")},
        calls={(f"\\\\{m}", verb, SERVICE) for m in ("SRV41", "10.0.0.1") for verb in ("qc", "queryex")},
        tool_calls={("SRV41",), ("10.0.0.1",)}),
    *[Run(f"bad_settle_{name}", f"SVCRESTART_SETTLE={value}: the run ends before any machine, the setting named",
          "quick", ["srv43"], [],
          [re.escape(f"restart-all.cmd: SVCRESTART_SETTLE must be a whole number from 0 to 3600, not '{value}': "
                     "nothing done")], (1,), "RUNNING", {}, settle=value, calls=set())
      for name, value in (("word", "abc"), ("fraction", "1.5"), ("leading_zero", "010"), ("too_many", "3601"),
                          ("command", "1&canary"))],
    Run("bad_option", "an option that is not /norecovery: the run ends before any machine", "quick", ["srv43"],
        ["/norecover"], [re.escape("restart-all.cmd: its one option is /norecovery: nothing done")], (1,), "RUNNING",
        {}, calls=set()),
    # The scenarios that the PowerShell recipe runs too.
    *SCENARIOS,
]


def recipe_in(folder, b):
    """The recipe and the tool in a new folder; gives the command line that
    runs it, open for its arguments and the closing quote."""
    put_recipe(folder, FLEET_CMD, b.exe)
    return command_line(folder)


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


def check_two_at_once(p, b):
    """A second run from the same folder while one is in progress: it says
    which run holds the folder and touches nothing, not even summary.txt;
    the first ends as it would alone, and the next run takes the folder."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-fleet-", ignore_cleanup_errors=True) as top:
        folder = os.path.join(top, "task")
        command = recipe_in(folder, b) + '"'
        write_machine_list(folder, ["srv44"], "latin-1")
        p.install("quick")
        summary_file = os.path.join(folder, "summary.txt")
        env = {"SVCRESTART_SC": winpath(SC_STANDIN)}
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            first = pool.submit(p.launch, command, cwd=top, env=dict(env, SVCRESTART_SETTLE="8"), timeout=RUN_SECONDS * 3)
            deadline = time.monotonic() + 60
            while not (os.path.exists(os.path.join(folder, "srv44.log")) or time.monotonic() > deadline):
                time.sleep(0.2)
            with open(summary_file, "rb") as f:
                during = f.read()
            second = p.launch(command, cwd=top, env=env, timeout=RUN_SECONDS)
            with open(summary_file, "rb") as f:
                after_second = f.read()
            out, err, code = first.result()
        again = p.launch(command, cwd=top, env=dict(env, SVCRESTART_SETTLE="0"), timeout=RUN_SECONDS)
    problems = Problems()
    holder = r"restart-all\.cmd started .+ and has not finished"
    problems.expect(re.fullmatch(holder + "\r\n", during.decode("latin-1")), f"summary.txt during the run: {during!r}")
    problems.add(said_lines_problem(second[0].decode("latin-1").split("\r\n"), [
        r"restart-all\.cmd: another run holds this folder \(" + holder + r"\): nothing done", ""]))
    problems.expect(second[2] == 1, f"the second run's exit code {second[2]}, not 1")
    problems.expect(after_second == during, f"summary.txt after the second run: {after_second!r}")
    problems.add(said_lines_problem(out.decode("latin-1").split("\r\n"),
                                    ["srv44: restarted", "1 machine: 1 running at the end", ""]))
    problems.expect(code == 0, f"the first run's exit code {code}, not 0")
    problems.expect(again[2] == 0, f"a run after the first: exit code {again[2]}, said {again[0]!r}")
    problems.check("two runs at once: ")


def check_reports_elsewhere(p, b):
    """SVCRESTART_REPORTS: a relative path ends the run before its lock,
    said, with nothing written (an earlier summary.txt stays); a folder given
    by its full path takes the logs, summary.txt, outcomes.csv and the lock,
    and nothing is written beside the recipe."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-fleet-", ignore_cleanup_errors=True) as top:
        folder, reports = os.path.join(top, "task"), os.path.join(top, "reports (elsewhere) & Co")
        command = recipe_in(folder, b) + '"'
        os.mkdir(reports)
        write_machine_list(folder, ["srv45"], "latin-1")
        leave_earlier_summary(folder, newline="\r\n")
        p.install("quick")
        env = {"SVCRESTART_SC": winpath(SC_STANDIN), "SVCRESTART_SETTLE": "0"}
        bad = p.launch(command, cwd=top, env=dict(env, SVCRESTART_REPORTS="reports"), timeout=RUN_SECONDS)
        with open(os.path.join(folder, "summary.txt"), "rb") as f:
            kept = f.read()
        beside_after_bad = sorted(os.listdir(folder))
        out, err, code = p.launch(command, cwd=top, env=dict(env, SVCRESTART_REPORTS=winpath(reports)),
                                  timeout=RUN_SECONDS)
        there = sorted(os.listdir(reports))
        beside = sorted(os.listdir(folder))
        with open(os.path.join(reports, "summary.txt"), "rb") as f:
            summary = f.read()
        said = out.decode("latin-1").split("\r\n")
        outcomes = outcomes_problem(os.path.join(reports, "outcomes.csv"), said[:-2], "latin-1")
    problems = Problems()
    problems.add(said_lines_problem(bad[0].decode("latin-1").split("\r\n"), [re.escape(
        "restart-all.cmd: SVCRESTART_REPORTS must be the full path of a folder that is there, not 'reports': "
        "nothing done"), ""]))
    problems.expect(bad[2] == 1, f"a relative SVCRESTART_REPORTS: exit code {bad[2]}, not 1")
    problems.expect(kept == b"1 machine: 1 running at the end\r\n", f"summary.txt after it: {kept!r}")
    problems.expect(beside_after_bad == ["machines.txt", "restart-all.cmd", "summary.txt", "svcrestart.exe"],
                    f"beside the recipe after it: {beside_after_bad}")
    problems.add(said_lines_problem(said, ["srv45: restarted", "1 machine: 1 running at the end", ""]))
    problems.expect((err, code) == (b"", 0), f"standard error {err!r} and exit code {code}")
    problems.expect(there == ["outcomes.csv", "restart-all.lock", "srv45.log", "summary.txt"],
                    f"the reports' folder holds {there}")
    problems.expect(beside == beside_after_bad, f"beside the recipe: {beside}")
    problems.expect(summary == out, f"summary.txt {summary!r} is not what was said")
    problems.add(outcomes)
    problems.check("SVCRESTART_REPORTS: ")


PWSH = os.environ.get("PWSH", "/opt/pwsh/pwsh")


def check_list_through_powershell():
    """The recipe's command for Windows PowerShell (Wine's powershell.exe is a
    stub), run by PowerShell 7 with the console in code page 437: a list in
    UTF-8 comes out in that code page, a letter that it lacks as "?", which
    the recipe refuses, never as a near letter that would name another
    machine (l for l with stroke)."""
    with open(FLEET_CMD, encoding="latin-1") as f:
        command = re.search(r'powershell\.exe" -NoProfile -NonInteractive -Command "([^"]+)"', f.read()).group(1)
    with tempfile.TemporaryDirectory(prefix="svcrestart-cmd-") as work:
        listed, read = os.path.join(work, "machines.txt"), os.path.join(work, "list.txt")
        with open(listed, "w", encoding="utf-8", newline="\r\n") as f:
            f.write("srv-m\u00fcller\nsrv-\u0142od\u017a\n# a comment\nsrv01\n")
        result = wine.run([PWSH, "-NoProfile", "-NonInteractive", "-Command",
                           "[Console]::OutputEncoding = [Text.Encoding]::GetEncoding(437); " + command],
                          "the recipe's PowerShell command", check=False, timeout=60,
                          env=dict(os.environ, SVCRESTART_LIST=listed, SVCRESTART_READ=read,
                                   XDG_CACHE_HOME=os.path.join(work, "cache")))
        wine.check(result.returncode == 0, f"exit code {result.returncode}: {wine.shown(result.stderr)}")
        with open(read, "rb") as f:
            got = f.read()
    # Its line ends are the system's: LF here, CR LF on Windows.
    wanted = [line.encode("cp437") for line in ("srv-m\u00fcller", "srv-?od?", "# a comment", "srv01")]
    wine.check(got.split(os.linesep.encode()) == wanted + [b""], f"the list as cmd reads it: {got!r}, not {wanted!r}")


def suite_cases():
    # A recipe of the fleet's, run under Wine as the tool is: both kinds.
    both = {"labels": ("fleet",)}
    cases = []
    for build in BUILDS:
        prefixes = (f"{build}.1",)
        cases += [suite.Case(f"system.fleet_cmd.{row.name}.{build}",
                             lambda p, build=build, row=row: check_recipe_run(p, CMD, row, Build(build).exe), prefixes,
                             **both)
                  for row in FLEET_CMD_RUNS]
        cases.append(suite.Case(f"system.fleet_cmd.side_by_side.{build}",
                                lambda p, build=build: check_side_by_side(p, Build(build)), prefixes, **both))
        cases.append(suite.Case(f"system.fleet_cmd.two_at_once.{build}",
                                lambda p, build=build: check_two_at_once(p, Build(build)), prefixes, **both))
        cases.append(suite.Case(f"system.fleet_cmd.reports_elsewhere.{build}",
                                lambda p, build=build: check_reports_elsewhere(p, Build(build)), prefixes, **both))
    cases.append(suite.Case("system.fleet_cmd.list_through_powershell", lambda: check_list_through_powershell(), (),
                            cost=900, timeout=120, **both))
    return cases


if __name__ == "__main__":
    sys.exit(suite.main(sys.argv, suite_cases(), __doc__))
