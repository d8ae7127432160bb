#!/usr/bin/env python3
"""fleet/restart-all.ps1 run by PowerShell 7 (pwsh), with the 32-bit product
run under Wine (binfmt_misc starts a .exe) against the test service in one
throwaway prefix. Wine's SCM takes any machine name for this one, so every
machine of a list is that one service. sc.exe is Wine's own, behind a stand-in
that only drops the \\\\MACHINE argument, which Wine's sc does not take, and
refuses a call without one. The README's hash check runs in the same pwsh.

The runs are in two parts, which run side by side, each in a prefix of
its own (fleet.powershell.PART); each run in a folder of its own.

    powershell_test.py list | case NAME     (harness/suite.py)

Paths come from the environment: BUILD_ROOT, SVCTOOL, TEST_SERVICE,
STATE_DIR and PWSH.
"""

import csv
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from harness import suite, wine
from harness.recipes import (SC_STANDIN_FROM_LINUX, STEP, outcomes_problem, Recipe, RecipeRun as Run, accepted_or_again, check_recipe_run,
                             either_start, leave_earlier_summary, put_recipe, said_lines_problem, see, start_it, write_machine_list)
from harness.rows import Problems
from harness.scenarios import NO_RECOVERY, SCENARIOS
from harness.tool import Build, report

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
RECIPE = os.path.join(ROOT, "fleet", "restart-all.ps1")
README = os.path.join(ROOT, "README.md")
PWSH = os.environ.get("PWSH", "/opt/pwsh/pwsh")
# One service for every machine: a run may find it stopping or started by another.
RUNNING_LINE = (r"(restarted|not running before, started|(left stopped by the restart, started again|not restarted, "
                r"running as before \(state 4 RUNNING\)) \(restart not confirmed, see .*\))")


NOT_RUN = r"not restarted, running as before \(state 4 RUNNING\) \(not run: .+, see {w}/%s\.log\)"

RUNS = [
    Run("one_after_another", "one after another: \\\\NAME, a name with _ and its trailing dot, a log that cannot be written",
         "quick", ["srv01", "\\\\srv02", "build_farm.", "locked"], ["-Parallel", "1"],
         [r"srv01: restarted", r"srv02: restarted", r"build_farm: restarted", r"locked: " + NOT_RUN % "locked",
          r"4 machines: 4 running at the end, 1 not restarted: locked"], (2,), "RUNNING",
         {"srv01": report(b"srv01"), "srv02": report(b"\\\\srv02"), "build_farm": report(b"build_farm")},
         unwritable_log="locked"),
    # One service for all: whichever finds it stopping runs on as before.
    # The four machines are one service here (Wine's SCM takes any name):
    # one machine's restart within another's settle time would give that one
    # a new process, which on Windows, one service a machine, it cannot.
    # The settle is looked at once, at once.
    Run("several_at_once", "several at once", "quick", ["srv11", "srv12", "srv13", "srv14"], ["-Parallel", "4"],
         [rf"srv1{i}: {RUNNING_LINE}" for i in range(1, 5)] +
         [r"4 machines: 4 running at the end(, [1-4] not restarted: .*)?"], (0, 2), "RUNNING",
         {f"srv1{i}": None for i in range(1, 5)}, settle="0"),
    # Its service answers the stop only once the tool is gone: the bound need
    # only be longer than the tool takes to send its stop, a second or two.
    Run("past_seconds", "a run past -Seconds: ended, stopped, started again", "hold-control", ["srv05"], ["-Seconds", "15"],
         [r"srv05: left stopped by the restart, started again " + see("srv05", "no end within 15 s, ended", "{w}"),
          r"1 machine: 1 running at the end"], (0,), "RUNNING", {"srv05": None}),
    Run("no_such_service", "no such service: its state cannot be read", None, ["srv07"], [],
         [r"srv07: still not running \(state unknown: sc\.exe queryex: exit code \d+.*\): " + start_it("srv07") + " " +
          see("srv07", "restart not confirmed", "{w}"), r"1 machine: 0 running at the end, 1 not: srv07"], (1,),
         "MISSING", {"srv07": None}),
    Run("utf16_list", "a list as Windows PowerShell writes it (UTF-16): blanks, comments, a machine named thrice", "quick",
         ["# the build farm", "", "  \t srv21 \t", "; old", "\\\\SRV21", "srv21", "   "], [],
         [r"srv21: restarted", r"1 machine: 1 running at the end"], (0,), "RUNNING", {"srv21": report(b"srv21")},
         encoding="utf-16", part=2),
    Run("utf8_bom_list", "a list in UTF-8 with its byte order mark", "quick", ["srv22"], [],
         [r"srv22: restarted", r"1 machine: 1 running at the end"], (0,), "RUNNING", {"srv22": report(b"srv22")},
         encoding="utf-8-sig", part=2),
    Run("bad_parameter", "a bad parameter: said, and the summary of an earlier run replaced", "quick", ["srv23"],
         ["-Parallel", "many"], [r"restart-all\.ps1: a bad parameter: .+"], (1,), "RUNNING", {}, part=2, calls=set()),
    *[Run(f"bad_setting_{name}", f"{option} {value}: the run ends before any machine, the setting named", "quick",
          ["srv23"], [option, value] if option != "-SettleSeconds" else [],
          [re.escape(f"restart-all.ps1: a bad parameter: {option} must be a whole number from {least} to {most}, "
                     f"not '{value}'")], (1,), "RUNNING", {}, part=2, calls=set(),
          settle=value if option == "-SettleSeconds" else "2")
      for name, option, value, least, most in (
          ("settle_word", "-SettleSeconds", "abc", 0, 3600), ("settle_fraction", "-SettleSeconds", "1.5", 0, 3600),
          ("seconds_zero", "-Seconds", "0", 1, 86400), ("seconds_hex", "-Seconds", "0x10", 1, 86400),
          ("parallel_negative", "-Parallel", "-2", 1, 64))],
    Run("bad_setting_list_relative", "-List as a relative path: refused, named", "quick", ["srv23"],
        ["-List", "machines.txt"], [re.escape("restart-all.ps1: a bad parameter: -List must be a full path, not 'machines.txt'")], (1,), "RUNNING", {},
        part=2, calls=set()),
    # Each refused by name and why, and given to nothing; the only name of
    # the list, written four ways, is run once, as one argument.
    Run("hostile_names", "lines that are not machine names: refused, named, given to nothing", "quick",
        ["srv&10", 'srv07"&type nul>"x', 'x" delete "Corvane Deployment Agent', "$(canary)", "srv01;canary",
         "srv|canary", "a b", "-x", "/x", "ab\x07c", "\u202eevil", "a..b", "x" * 64 + ".y", "y." * 127 + "y",
         "srv-m\u00fcller.", "SRV-M\u00dcLLER", "\\\\srv-m\u00fcller", "10.0.0.1", "nul.example.com"],
        ["-Parallel", "1"], [re.escape(line) for line in (
            "srv&10: not run: not a machine name: it holds &",
            'srv07"&type nul>"x: not run: not a machine name: it holds "',
            'x" delete "Corvane Deployment Agent: not run: not a machine name: it holds "',
            "$(canary): not run: not a machine name: it holds $",
            "srv01;canary: not run: not a machine name: it holds ;",
            "srv|canary: not run: not a machine name: it holds |",
            "a b: not run: not a machine name: it holds a blank",
            "-x: not run: not a machine name: it starts with -",
            "/x: not run: not a machine name: it holds /",
            "ab\\x07c: not run: not a machine name: it holds a control character",
            "\\u202Eevil: not run: not a machine name: it holds a control character",
            "a..b: not run: not a machine name: a label of it is empty",
            "x" * 64 + ".y: not run: not a machine name: a label of it is longer than 63 characters",
            "y." * 127 + "y: not run: not a machine name: it is longer than 253 characters",
            "srv-m\u00fcller: restarted", "10.0.0.1: restarted",
            "nul.example.com: not run: not a machine name: Windows keeps it for a device",
            "2 machines: 2 running at the end, 15 names not run: see their lines")], (1,), "RUNNING",
        {"srv-m\u00fcller": report("srv-m\u00fcller".encode("cp1252")), "10.0.0.1": report(b"10.0.0.1")},
        encoding="utf-8", part=2, settle="0",
        calls={(f"\\\\{m}", verb, wine.SERVICE) for m in ("srv-m\u00fcller", "10.0.0.1") for verb in ("qc", "queryex")},
        tool_calls={("srv-m\u00fcller",), ("10.0.0.1",)}),
    # An exe that cannot start: the machine's line says so, and the service,
    # untouched, runs as before.
    Run("tool_cannot_start", "the tool cannot start: nothing restarted", "quick", ["srv06"], [],
        [r"srv06: " + NOT_RUN % "srv06", r"1 machine: 1 running at the end, 1 not restarted: srv06"], (2,), "RUNNING",
        {"srv06": None}, part=2, exe=b"not a program\r\n"),
    # The scenarios that the cmd recipe runs too.
    *SCENARIOS,
]


def run_pwsh(p, work, row, more_env):
    result = wine.run([PWSH, "-NoProfile", "-NonInteractive", "-File", os.path.join(work, "restart-all.ps1"),
                       "-Sc", SC_STANDIN_FROM_LINUX, "-AnsiCodePage", "1252", "-OemCodePage", "437", "-WaitSeconds", "20",
                       *(["-SettleSeconds", row.settle] if row.settle is not None else []), *row.options],
                      "restart-all.ps1", env=dict(p.powershell_env(), **more_env), check=False, timeout=120, cwd=tempfile.gettempdir())
    return result.stdout, result.stderr, result.returncode


POWERSHELL = Recipe(RECIPE, "run", "\n", "utf-8", lambda w: w + "/", run_pwsh, outcomes=True,
                    spelling={NO_RECOVERY: ["-NoRecovery"]})


README_CHECK = "In PowerShell, this stops with an error when the hashes differ:"


def check_readme_hash_check():
    """The README's hash check, as it stands, for a good and a bad zip."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-pwsh-") as work:
        check_hash_check_in(work)


def check_hash_check_in(work):
    with open(README) as f:
        text = f.read()
    block = text.split(README_CHECK, 1)[1].split("\n\n")[1]
    script = "\n".join(line[4:] for line in block.splitlines())
    wine.check("Get-FileHash" in script, f"no hash check after {README_CHECK!r} in the README")
    folder = os.path.join(work, "release")
    os.mkdir(folder)
    zip_name = re.search(r"\$zip = '([^']+)'", script).group(1)
    with open(os.path.join(folder, zip_name), "wb") as f:
        f.write(b"PK\x05\x06" + bytes(18))
    with open(os.path.join(folder, zip_name), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
        f.write(f"{'0' * 64}  svcrestart.exe\n{digest}  {zip_name}\n")
    with open(os.path.join(folder, "check.ps1"), "w") as f:
        f.write(script + "\n")

    def run_check():
        return wine.run([PWSH, "-NoProfile", "-NonInteractive", "-File", "check.ps1"], "the README's hash check",
                        cwd=folder, env=dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache")), check=False,
                        timeout=60)

    good = run_check()
    wine.check(good.returncode == 0, f"a good zip: exit code {good.returncode}: {wine.shown(good.stderr)}")
    with open(os.path.join(folder, zip_name), "ab") as f:
        f.write(b"x")
    bad = run_check()
    wine.check(bad.returncode != 0 and b"does not match" in bad.stdout + bad.stderr,
               f"a bad zip: exit code {bad.returncode}, said {wine.shown(bad.stdout + bad.stderr)}")


# The syntax that Windows PowerShell 5.1 cannot parse, by the node of the
# syntax tree that PowerShell 7 gives it.
SYNTAX_OF_7 = r"""
param([string]$Path)
$tokens, $errors = $null, $null
$tree = [System.Management.Automation.Language.Parser]::ParseFile($Path, [ref]$tokens, [ref]$errors)
$found = @($errors | ForEach-Object { "a parse error: $($_.Message)" })
$found += @($tree.FindAll({ param($node)
    $node -is [System.Management.Automation.Language.TernaryExpressionAst] -or
    $node -is [System.Management.Automation.Language.PipelineChainAst] -or
    ($node -is [System.Management.Automation.Language.BinaryExpressionAst] -and $node.Operator -eq 'QuestionQuestion') -or
    ($node -is [System.Management.Automation.Language.AssignmentStatementAst] -and $node.Operator -eq 'QuestionQuestionEquals') -or
    ($node -is [System.Management.Automation.Language.MemberExpressionAst] -and $node.NullConditional) -or
    ($node -is [System.Management.Automation.Language.IndexExpressionAst] -and $node.NullConditional) -or
    ($node -is [System.Management.Automation.Language.NamedBlockAst] -and "$($node.BlockKind)" -eq 'Clean')
}, $true) | ForEach-Object { "line $($_.Extent.StartLineNumber): $($_.Extent.Text)" })
if ($tree.ScriptRequirements) { $found += '#Requires, which stops 5.1 before any line runs' }
$found
"""


def check_parses_in_5_1():
    """restart-all.ps1, and the step on one machine that the playbook's
    hosts run under 5.1, hold nothing that Windows PowerShell 5.1 cannot
    parse."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-pwsh-") as work:
        checker = os.path.join(work, "syntax.ps1")
        with open(checker, "w") as f:
            f.write(SYNTAX_OF_7)
        for script in RECIPE, STEP:
            result = wine.run([PWSH, "-NoProfile", "-NonInteractive", "-File", checker, script], "the syntax check",
                              env=dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache")), timeout=60)
            found = result.stdout.decode().strip()
            wine.check(not found, f"{os.path.basename(script)} holds what Windows PowerShell 5.1 cannot parse: {found}")


def check_ends_without_parallel():
    """Where ForEach-Object has no -Parallel (Windows PowerShell 5.1, played
    by a function of that name without it), the run ends at once: exit code
    1 and an earlier run's summary replaced by the line that says why."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-pwsh-") as work:
        shutil.copy(RECIPE, work)
        leave_earlier_summary(work)
        write_machine_list(work, ["srv31"], "utf-8")
        command = ("function ForEach-Object { param([Parameter(ValueFromPipeline)]$InputObject, [scriptblock]$Process) "
                   "process { $_ = $InputObject; & $Process } }; "
                   f"& '{os.path.join(work, 'restart-all.ps1')}' -Sc '{SC_STANDIN_FROM_LINUX}'; exit $LASTEXITCODE")
        result = wine.run([PWSH, "-NoProfile", "-NonInteractive", "-Command", command], "restart-all.ps1 as 5.1",
                          env=dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache")), check=False, timeout=60)
        said = result.stdout.decode().splitlines()
        with open(os.path.join(work, "summary.txt")) as f:
            summary = f.read().splitlines()
        expected = r"restart-all\.ps1: needs PowerShell 7 or later \(ForEach-Object -Parallel\), not .+: run it with pwsh\.exe"
        problems = Problems()
        problems.expect(result.returncode == 1, f"exit code {result.returncode}, not 1")
        problems.add(said_lines_problem(said, [expected]))
        problems.expect(summary == said, f"summary.txt {summary!r}, not what was said")
        problems.expect(not os.path.exists(os.path.join(work, "srv31.log")), "a machine was run")
        problems.check("without ForEach-Object -Parallel: ", tail=f"\n  standard error: {wine.shown(result.stderr)}")


def check_two_at_once(p):
    """A second run from the same folder while one is in progress: it says
    which run holds the folder and touches nothing, not even summary.txt;
    the first run ends as it would alone. Then, with the first gone, a run
    takes the folder again: its lock went with its process."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-fleet-", ignore_cleanup_errors=True) as top:
        work = os.path.join(top, "run")
        put_recipe(work, RECIPE, Build("i686").exe)
        write_machine_list(work, ["srv41"], "utf-8")
        p.install("quick")
        command = [PWSH, "-NoProfile", "-NonInteractive", "-File", os.path.join(work, "restart-all.ps1"),
                   "-Sc", SC_STANDIN_FROM_LINUX, "-AnsiCodePage", "1252", "-OemCodePage", "437"]
        summary_file = os.path.join(work, "summary.txt")
        first = subprocess.Popen(command + ["-SettleSeconds", "20"], env=p.powershell_env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, cwd=top)
        try:
            deadline = time.monotonic() + 60
            while not (os.path.exists(os.path.join(work, "srv41.log")) or time.monotonic() > deadline):
                time.sleep(0.2)
            with open(summary_file, "rb") as f:
                during = f.read()
            second = wine.run(command, "a second run", env=p.powershell_env(), check=False, timeout=60, cwd=top)
            with open(summary_file, "rb") as f:
                after_second = f.read()
            out, err = first.communicate(timeout=120)
        finally:
            if first.poll() is None:
                first.kill()
        problems = Problems()
        holder = rf"restart-all\.ps1 started at [-0-9: ]+ \(process [0-9]+\) and has not finished"
        problems.expect(re.fullmatch(holder + "\n", during.decode()), f"summary.txt during the run: {during!r}")
        problems.add(said_lines_problem(second.stdout.decode().split("\n"), [
            r"restart-all\.ps1: another run holds this folder \(" + holder + r"\): nothing done", ""]))
        problems.expect(second.returncode == 1, f"the second run's exit code {second.returncode}, not 1")
        problems.expect(after_second == during, f"summary.txt after the second run: {after_second!r}")
        problems.add(said_lines_problem(out.decode().split("\n"),
                                        ["srv41: restarted", "1 machine: 1 running at the end", ""]))
        problems.expect(first.returncode == 0, f"the first run's exit code {first.returncode}, not 0")
        again = wine.run(command + ["-SettleSeconds", "0"], "a run after the first", env=p.powershell_env(),
                         check=False, timeout=60, cwd=top)
        problems.expect(again.returncode == 0, f"a run after the first: exit code {again.returncode}, "
                                               f"said {wine.shown(again.stdout)}")
        problems.check("two runs at once: ")


def service_process(p):
    """The process of the service in P's prefix, as sc.exe queryex says it."""
    result = wine.run([SC_STANDIN_FROM_LINUX, "\\\\srv", "queryex", wine.SERVICE], "sc.exe queryex",
                      env=p.powershell_env(), timeout=60)
    return re.search(rb"PID +: (\d+)", result.stdout).group(1).decode()


def check_what_if(p):
    """-WhatIf: each machine's line says what would be done, from its start
    type and state; nothing is done, not even summary.txt (an earlier run's
    stays), no report, no outcomes.csv, no lock; the service runs in the
    process it ran in."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-fleet-", ignore_cleanup_errors=True) as top:
        work = os.path.join(top, "run")
        put_recipe(work, RECIPE, Build("i686").exe)
        leave_earlier_summary(work)
        write_machine_list(work, ["srv51", "srv 52"], "utf-8")
        p.install("quick")
        before = service_process(p)
        result = wine.run([PWSH, "-NoProfile", "-NonInteractive", "-File", os.path.join(work, "restart-all.ps1"),
                           "-Sc", SC_STANDIN_FROM_LINUX, "-AnsiCodePage", "1252", "-OemCodePage", "437", "-WhatIf"],
                          "restart-all.ps1 -WhatIf", env=p.powershell_env(), check=False, timeout=120, cwd=top)
        problems = Problems()
        problems.add(said_lines_problem(result.stdout.decode().split("\n"), [
            re.escape('What if: Performing the operation "restart the Corvane Deployment Agent (state 4 RUNNING)" '
                      'on target "srv51".'),
            re.escape("srv 52: not run: not a machine name: it holds a blank"), ""]))
        problems.expect(result.returncode == 0, f"exit code {result.returncode}, not 0")
        with open(os.path.join(work, "summary.txt")) as f:
            problems.expect(f.read() == "1 machine: 1 running at the end\n", "summary.txt was written")
        left = sorted(set(os.listdir(work)) - {"restart-all.ps1", "restart-step.ps1", "svcrestart.exe", "machines.txt",
                                               "summary.txt"})
        problems.expect(not left, f"-WhatIf wrote {left}")
        problems.expect(service_process(p) == before, "the service was restarted")
        problems.check("-WhatIf: ", tail=f"\n  standard error: {wine.shown(result.stderr)}")


def check_pass_through(p):
    """-PassThru, -ReportsPath and -Verbose: one object per machine, which
    Where-Object and Export-Csv take; the reports, summary.txt and
    outcomes.csv in the reports' folder, nothing beside the script."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-fleet-", ignore_cleanup_errors=True) as top:
        work, reports = os.path.join(top, "run"), os.path.join(top, "reports")
        put_recipe(work, RECIPE, Build("i686").exe)
        os.mkdir(reports)
        write_machine_list(work, ["srv53", "bad!name"], "utf-8")
        p.install("quick")
        chosen = os.path.join(top, "restarted.csv")
        command = (f"$PSStyle.OutputRendering = 'PlainText'; "
                   f"& '{os.path.join(work, 'restart-all.ps1')}' -Sc '{SC_STANDIN_FROM_LINUX}' -AnsiCodePage 1252 "
                   f"-OemCodePage 437 -SettleSeconds 0 -ReportsPath '{reports}' -PassThru -Verbose | "
                   f"Where-Object Restarted | Export-Csv -LiteralPath '{chosen}'; exit $LASTEXITCODE")
        result = wine.run([PWSH, "-NoProfile", "-NonInteractive", "-Command", command], "restart-all.ps1 -PassThru",
                          env=p.powershell_env(), check=False, timeout=120, cwd=top)
        problems = Problems()
        problems.expect(result.returncode == 1, f"exit code {result.returncode}, not 1 (a line is not a name)")
        # The objects are the output: what the host shows is -Verbose's alone.
        shown = result.stdout.decode().splitlines()
        problems.expect(shown == ["VERBOSE: srv53: restarted"], f"standard output {result.stdout!r}, not -Verbose's line")
        rows = []
        if os.path.exists(chosen):
            with open(chosen, newline="") as f:
                rows = list(csv.DictReader(f))
        problems.expect(len(rows) == 1 and rows[0]["Name"] == "srv53" and rows[0]["Outcome"] == "restarted" and
                        rows[0]["State"] == "4" and rows[0]["ProcessId"] == service_process(p) and
                        rows[0]["Log"] == os.path.join(reports, "srv53.log"),
                        f"the restarted machines: {rows}")
        kept = sorted(os.listdir(reports))
        problems.expect(kept == ["outcomes.csv", "restart-all.lock", "srv53.log", "summary.txt"],
                        f"the reports' folder holds {kept}")
        problems.expect(sorted(os.listdir(work)) == ["machines.txt", "restart-all.ps1", "restart-step.ps1",
                                                     "svcrestart.exe"], f"beside the script: {os.listdir(work)}")
        with open(os.path.join(reports, "summary.txt")) as f:
            said = f.read().split("\n")
        problems.add(said_lines_problem(said, ["srv53: restarted", re.escape("bad!name: not run: not a machine name: it holds !"),
                                               r"1 machine: 1 running at the end, 1 names not run: see their lines", ""]))
        problems.add(outcomes_problem(os.path.join(reports, "outcomes.csv"), said[:-2]))
        problems.check("-PassThru: ", tail=f"\n  standard error: {wine.shown(result.stderr)}")


def check_help():
    """Get-Help: a description of every parameter, examples and outputs, and
    none of the code's own comments."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-pwsh-") as work:
        command = (f"$help = Get-Help '{RECIPE}' -Full; "
                   "@($help.parameters.parameter | ForEach-Object { $_.name + '=' + (($_.description | Out-String).Trim() -ne '') }) + "
                   "@(('examples=' + @($help.examples.example).Count), ('outputs=' + [bool]$help.returnValues)) + "
                   "@(($help | Out-String -Width 200) -split \"`n\" | ForEach-Object { 'text ' + $_.TrimEnd() })")
        result = wine.run([PWSH, "-NoProfile", "-NonInteractive", "-Command", command], "Get-Help restart-all.ps1",
                          env=dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache")), timeout=60)
        said = result.stdout.decode().splitlines()
        text = "\n".join(line[5:] for line in said if line.startswith("text "))
        parameters = [line for line in said if "=" in line and not line.startswith(("text ", "examples=", "outputs="))]
        problems = Problems()
        for name in ("List", "Parallel", "Seconds", "WaitSeconds", "SettleSeconds", "NoRecovery", "Sc", "AnsiCodePage",
                     "OemCodePage", "ReportsPath", "PassThru"):
            problems.expect(f"{name}=True" in parameters, f"-{name} has no description: {parameters}")
        problems.expect("examples=3" in said and "outputs=True" in said, f"examples and outputs: {said[-3:]}")
        for comment in ("are taken without a type", "Preferences do not reach", "The key name of the service"):
            problems.expect(comment not in text, f"the help holds the code's comment {comment!r}")
        problems.check("Get-Help: ")


# The checks that need no service: each a test, fleet.powershell.NAME.
CHECKS = {"readme_hash_check": check_readme_hash_check, "parses_in_5_1": check_parses_in_5_1,
          "ends_without_parallel": check_ends_without_parallel, "help": check_help}


def suite_cases():
    return ([suite.Case(f"fleet.powershell.{row.name}", lambda p, row=row: check_recipe_run(p, POWERSHELL, row, Build("i686").exe),
                        (f"powershell-{row.part}",), cost=900, timeout=180) for row in RUNS] +
            [suite.Case(f"fleet.powershell.{name}", lambda check=check: check(), (), cost=900, timeout=180)
             for name, check in CHECKS.items()] +
            [suite.Case("fleet.powershell.two_at_once", check_two_at_once, ("powershell-1",), cost=900, timeout=240),
             suite.Case("fleet.powershell.what_if", check_what_if, ("powershell-2",), cost=900, timeout=180),
             suite.Case("fleet.powershell.pass_through", check_pass_through, ("powershell-2",), cost=900, timeout=180)])


if __name__ == "__main__":
    sys.exit(suite.main(sys.argv, suite_cases(), __doc__))
