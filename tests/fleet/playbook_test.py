#!/usr/bin/env python3
"""The Ansible playbook run for real: ansible-playbook on fleet/restart.yml
against hosts on the local connection (one on an ssh port that refuses, to
be unreachable), with the Windows modules that it uses replaced, for this
test alone, by the stand-ins beside this file, which refuse what the real
modules refuse. Each host is a folder that plays its drive C:, and its
service is the test service in a throwaway Wine prefix of its service mode;
the stand-ins run the exe there. The playbook's options and the stand-ins'
are first held against the real modules' documentation (ansible-doc).

    playbook_test.py list | case NAME     (harness/suite.py)

The hosts run the 32-bit product; the 64-bit build is one host's own
source. Each run of the playbook is a row of PLAYS and a test of its own,
fleet.playbook.NAME (every case in one run; a roll stopped by its first
host, by a canary that does not stay up, by a host lost while its step ran;
a run stopped by Ctrl+C; --check), with a prefix of its own for each service
mode; the check against the real modules is fleet.playbook.standins_as_real_modules.
A host is lost by the connection plugin of standins/connection/lossy.py
once its marker file exists (before a task, or during one: its answer is
lost). Paths come from the environment: BUILD_ROOT, SVCTOOL, TEST_SERVICE,
STATE_DIR and PWSH; PLAYBOOK_TEST_OUTPUT=DIR keeps each run's JSON there.
"""

import ast
import hashlib
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import typing

import yaml

from harness import suite, wine
from harness.playbook import PLAYBOOK, STANDINS, interpreter, last_summary, put_playbook
from harness.playbook import playbook_env as env_of
from harness.recipes import ACCEPTED_OR_AGAIN, SC_STANDIN_FROM_LINUX, outcomes_problem, see, start_it
from harness.rows import Problems
from harness.tool import Build, report

HERE = os.path.dirname(os.path.abspath(__file__))

STANDIN_MODULES = os.path.join(STANDINS, "ansible_collections", "ansible", "windows", "plugins", "modules")
PWSH = os.environ.get("PWSH", "/opt/pwsh/pwsh")
REAL_MODULES = "/usr/lib/python3/dist-packages/ansible_collections/ansible/windows/plugins/modules"
# The hosts of a batch take each task side by side.
FORKS = 6
# A started service must stay up this long; one host keeps the playbook's
# own default.
SETTLE = 2
# Where an outcome's pattern names the reports' folder: the check fills it in.
REPORTS = "{reports}"


class Host(typing.NamedTuple):
    """A host of the plays: its service mode (None: no service reached),
    whether the exe is there before the play, more host variables, the
    outcome said (a regular expression; {reports} the reports folder),
    whether the host fails, the report kept (None: none; a tuple: one of
    them), and whether it is
    one of the play of every case."""
    mode: typing.Optional[str]
    exe_there: bool
    variables: dict
    outcome: str
    fails: bool
    report: typing.Optional[bytes]
    in_every_case: bool = True
    # The Unix mode of its folder C:\Tools, when it is there.
    folder_mode: int = 0o755
    # The bytes of the exe there before the play (None: the play's own),
    # and whether it is read-only.
    exe_before: typing.Optional[bytes] = None
    exe_readonly: bool = False


def lost_after_run(host):
    return (r"; the tool may have run there, so its service may be left stopped: look with sc\.exe "
            + re.escape(f'"\\\\{host}" query "{wine.SERVICE}" and ') + start_it(host))


def in_progress(host):
    """What a host's report says while its step is not done."""
    return (f'in progress: the service may be left stopped; look with sc.exe "\\\\{host}" query "{wine.SERVICE}" '
            f'and start it with: sc.exe "\\\\{host}" start "{wine.SERVICE}"\n').encode()


HOSTS = {
    "srv-running": Host("quick", True, {}, r"restarted", False, report()),
    # Started again by the play: restarted, so no failure.
    "srv-stopping": Host("slow-stop", True, {"svcrestart_settle": None},
                         r"left stopped by the restart, started again " +
                         see("srv-stopping", "restart not confirmed", REPORTS),
                         False, report(stop=b"True", start=b"False")),
    # Its own source and its own reports folder.
    "srv-fresh": Host("quick", False, {"svcrestart_source": "{other_exe}", "svcrestart_reports": "{work}/fresh-reports"},
                      r"restarted", False, report()),
    # Lost at its step, as far as the play can tell: its report says that
    # it may be left stopped.
    "srv-gone": Host(None, True, {"ansible_connection": "ssh", "ansible_host": "127.0.0.1", "ansible_port": 1},
                     r"unreachable at putting, checking, running and settling the exe: .*ssh.*" +
                     lost_after_run("srv-gone"), True, in_progress("srv-gone")),
    # Its service answers the stop only once the tool is gone: the time bound
    # need only be longer than the tool takes to send its stop, a second or two.
    "srv-hung": Host("hold-control", True, {"svcrestart_timeout": 15, "svcrestart_wait": 20},
                     r"left stopped by the restart, started again " +
                     see("srv-hung", "no end within 15 s, ended", REPORTS),
                     False, b""),
    "srv-blocked": Host("quick", True, {"standin_policy": "deny-exe"},
                        r"not restarted, running as before \(state 4 RUNNING\) \(not run: .*Permission denied.*, see "
                        r"{reports}/srv-blocked\.log\)", True, b""),
    # A folder that others may write: refused before anything is copied or run.
    "srv-open": Host("quick", True, {},
                     # The stand-in hands the script the host's folder for C:\Tools.
                     r"not run: \S*Tools can be written by others \(mode .*\), not only by Administrators and SYSTEM: "
                     r"the exe there could be replaced before it runs", True, None, folder_mode=0o777),
    # The exe there is an old one that a program holds open: not replaced, not run.
    "srv-locked": Host("quick", True, {"standin_policy": "locked-exe"},
                       r"not run: the exe was not copied: .*because it is being used by another process\.", True, None,
                       exe_before=b"MZ an old release"),
    # An old, read-only exe: replaced, as Copy-Item -Force does.
    "srv-readonly": Host("quick", True, {}, r"restarted", False, report(), exe_before=b"MZ an old release",
                         exe_readonly=True),
    # PowerShell in Constrained Language Mode refuses the playbook's script.
    "srv-constrained": Host("quick", True, {"standin_policy": "constrained-language"},
                            r"not run: the folder of the exe was not made: .*language mode.*", True, None),
    # The service's permissions deny the look: what sc.exe answers is said.
    "srv-denied": Host("no-stop", True, {"standin_policy": "deny-query"},
                       r"still not running \(state unknown: sc\.exe queryex: exit code 5, .*denied.*\): start it with: "
                       r".* " + see("srv-denied", "restart not confirmed", REPORTS), True,
                       report(stop=b"False", start=b"False")),
    # Every start after its stop refused: sc.exe's answer in the line (Wine's
    # says no more than its exit code).
    "srv-broken": Host("no-restart", True, {},
                       r"still not running \(state 1 STOPPED; the start failed: sc\.exe start: exit code [1-9]\d*.*\): "
                       r"start it with: .* " + see("srv-broken", "restart not confirmed", REPORTS), True,
                       report(stop=b"True", start=b"False")),
    # Its start accepted, it falls back to STOPPED in its start-up (or the
    # play's own start does: ACCEPTED_OR_AGAIN).
    "srv-failing": Host("fail-start", True, {},
                        r"started but not running \(state 1 STOPPED, exit code 1066, service exit code 42\): " +
                        start_it("srv-failing") + " " + see("srv-failing", ACCEPTED_OR_AGAIN, REPORTS, escaped=True),
                        True, (report(), report(start=b"False"))),
    # Lost while its whole step ran there: the step ran to its end (its slow
    # stop started again), and its report still says it was in progress.
    "srv-lost": Host("slow-stop", True, {"standin_policy": "lost-after-run"},
                     r"unreachable at putting, checking, running and settling the exe: .*connection was lost.*" +
                     lost_after_run("srv-lost"), True, None, in_every_case=False),
    # Reached, with no such service: check mode says that it would fail.
    "srv-noservice": Host("missing", True, {}, "", True, None, in_every_case=False),
    # Its tool holds the stop until it is gone: the play is stopped meanwhile.
    "srv-held": Host("hold-control", False, {"svcrestart_timeout": 15}, "", True, None, in_every_case=False),
    # An agent whose start type is disabled: left alone, the host failed.
    "srv-disabled": Host("disabled", True, {}, r"not restarted: its start type is disabled \(state 4 RUNNING\)", True,
                         b"", in_every_case=False),
    # Hosts whose name or address is not a machine, or is another host's:
    # the play refuses them before it touches any host.
    "srv&canary": Host(None, False, {}, "", True, None, in_every_case=False),
    "srv-address": Host(None, False, {"ansible_host": "10.0.0.1;canary"}, "", True, None, in_every_case=False),
    "srv-twin": Host(None, False, {"ansible_host": "\\\\SRV-RUNNING."}, "", True, None, in_every_case=False),
}


# --- the playbook and the stand-ins against the real modules --------------

def real_modules(names):
    """The real modules' documented options with their types, their
    documented result keys, and whether each runs in check mode, as
    ansible-doc gives them for the installed collection (the stand-ins kept
    off its path). The collection's documentation says nothing of check
    mode: that is read from the module's declaration in its code."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ANSIBLE_")}
    run = subprocess.run(["ansible-doc", "--json", *[f"ansible.windows.{n}" for n in names]], env=env,
                         capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    if run.returncode != 0:
        raise wine.Failure(f"ansible-doc: exit code {run.returncode}: {wine.shown(run.stderr)}")
    found = {}
    for name in names:
        module = json.loads(run.stdout)[f"ansible.windows.{name}"]
        options = {key: (value or {}).get("type", "str") for key, value in module["doc"].get("options", {}).items()}
        support = ((module["doc"].get("attributes") or {}).get("check_mode") or {}).get("support")
        if support is None:
            with open(os.path.join(REAL_MODULES, f"{name}.ps1")) as f:
                support = "full" if re.search(r"supports_check_mode\s*=?\s*\$true", f.read()) else "none"
        found[name] = options, support != "none", set(module.get("return") or {})
    return found


def standin(name):
    """A stand-in's declared options, check mode and result keys, read from its source."""
    with open(os.path.join(STANDIN_MODULES, f"{name}.py")) as f:
        tree = ast.parse(f.read())
    declared = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name):
            declared[node.targets[0].id] = ast.literal_eval(node.value)
    return declared["ARGUMENT_SPEC"], declared["SUPPORTS_CHECK_MODE"], set(declared["RETURNS"])


def playbook_modules():
    """Every ansible.windows module the playbook calls, with the options it passes."""
    with open(PLAYBOOK) as f:
        plays = yaml.safe_load(f)
    used = {}
    for play in plays:
        for task in play["tasks"]:
            for key, value in task.items():
                if key.startswith("ansible.windows."):
                    used.setdefault(key.split(".")[-1], set()).update(value or {})
    return used


def check_against_real_modules():
    problems = Problems()
    used = playbook_modules()
    standins = {f[:-3] for f in os.listdir(STANDIN_MODULES) if f.endswith(".py")}
    problems.expect(set(used) == standins, f"the playbook uses {sorted(used)}, the stand-ins are {sorted(standins)}")
    real = real_modules(sorted(standins))
    for name in sorted(standins):
        options, check_mode, returns = real[name]
        spec, standin_check_mode, standin_returns = standin(name)
        problems.expect(used.get(name, set()) <= set(options),
                        f"{name}: the playbook passes {sorted(used.get(name, set()) - set(options))}, not options of it")
        for option, rules in spec.items():
            if option not in options:
                problems.add(f"{name}: the stand-in takes {option}, which the real module does not")
            else:
                problems.expect(rules.get("type", "str") == options[option],
                                f"{name}: the stand-in takes {option} as {rules.get('type', 'str')}, the real "
                                f"module as {options[option]}")
        problems.expect(standin_check_mode == check_mode,
                        f"{name}: the stand-in's check mode {standin_check_mode}, the real one's {check_mode}")
        # Only keys that the real module documents.
        problems.expect(standin_returns <= returns,
                        f"{name}: the stand-in returns {sorted(standin_returns - returns)}, undocumented")
    problems.check("the playbook and the stand-ins against the real modules:\n  ", joiner="\n  ")


# --- runs of the playbook ---------------------------------------------------

def prefix_name(play, mode):
    return f"playbook-{play}-{mode}"


class Plays(typing.NamedTuple):
    """What a run of the playbook has: the work folder, the exes, the
    prefix of each service mode and the play's name (which names the JSON
    kept of the run)."""
    work: str
    exe: str
    other_exe: str
    prefixes: dict
    name: str

    def host_prefix(self, host):
        """The host's prefix: one for the hosts of each service mode. The
        hosts of one batch take each task in turn, so that hosts that share
        a quick service see it running between the tasks. None for a host
        with no service reached."""
        return self.prefixes.get(HOSTS[host].mode)


def inventory(plays, hosts, install=True):
    work = plays.work
    values = {"work": plays.work, "exe": plays.exe, "other_exe": plays.other_exe}
    inventory_hosts = {}
    for host in hosts:
        row = HOSTS[host]
        more = row.variables
        root = os.path.join(work, "hosts", host)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "Tools") if row.exe_there else root)
        if row.exe_there:
            there = os.path.join(root, "Tools", "svcrestart.exe")
            if row.exe_before is None:
                shutil.copy(plays.exe, there)
            else:
                with open(there, "wb") as f:
                    f.write(row.exe_before)
            if row.exe_readonly:
                os.chmod(there, 0o444)
            os.chmod(os.path.join(root, "Tools"), row.folder_mode)
        variables = {"ansible_connection": "lossy", "standin_lost_marker": os.path.join(root, "lost"),
                     "svcrestart_sc": SC_STANDIN_FROM_LINUX, "svcrestart_settle": SETTLE}
        variables.update({k: v.format(**values) if isinstance(v, str) else v for k, v in more.items()
                          if k != "standin_policy"})
        variables = {k: v for k, v in variables.items() if v is not None}
        prefix = plays.host_prefix(host)
        variables["ansible_python_interpreter"] = interpreter(root, prefix.name if prefix else "",
                                                              more.get("standin_policy", ""))
        inventory_hosts[host] = variables
    if install:
        modes = {HOSTS[h].mode: plays.host_prefix(h) for h in hosts if HOSTS[h].mode}
        with concurrent.futures.ThreadPoolExecutor(len(modes)) as pool:
            for done in [pool.submit(prepare, prefix, mode) for mode, prefix in modes.items()]:
                done.result()
    path = os.path.join(work, "inventory.yml")
    with open(path, "w") as f:
        yaml.safe_dump({"windows": {"hosts": inventory_hosts}}, f, sort_keys=False)
    return path


def prepare(prefix, mode):
    """The service of a mode in its prefix, afresh; none for "missing", a
    quick one whose start type is disabled for "disabled"."""
    if mode == "missing":
        prefix.svctool("remove")
    else:
        prefix.install("quick" if mode == "disabled" else mode)
    if mode == "disabled":
        prefix.svctool("disable")


def playbook_env(plays):
    return env_of(plays.work, FORKS)


def play(plays, hosts, *arguments, install=True):
    """One run of the playbook, each host's service installed afresh unless
    install is false; gives its exit code, each host's outcome as the last
    summary says it, and the recap."""
    work = plays.work
    result = wine.run(["ansible-playbook", "-i", inventory(plays, hosts, install),
                       os.path.join(work, "restart.yml"), *arguments],
                      "ansible-playbook", env=playbook_env(plays), check=False, timeout=600)
    keep = os.environ.get("PLAYBOOK_TEST_OUTPUT")
    if keep:
        # Each run's whole JSON, for a look at what a failing run did.
        with open(os.path.join(keep, f"{plays.name}-{len(os.listdir(keep))}.json"), "wb") as f:
            f.write(result.stdout)
    try:
        said = json.loads(result.stdout)
    except ValueError:
        raise wine.Failure(f"ansible-playbook wrote no JSON: {wine.shown(result.stdout)} "
                           f"{wine.shown(result.stderr)}") from None
    outcomes = {}
    for line in last_summary(said):
        host, _, outcome = line.partition(": ")
        outcomes[host] = outcome
    return result.returncode, outcomes, said["stats"], result.stdout.decode()


def reports_of(work, host):
    """The host's reports folder, as its variables set it (the playbook's
    own beside it else)."""
    variables = HOSTS[host].variables if host in HOSTS else {}
    return variables.get("svcrestart_reports", "{work}/reports").replace("{work}", work)


def check_play(what, got, expected_code, expected, work, hosts_checked):
    """expected: host: (outcome regular expression, fails); an expected
    code of None: the run's outcomes not looked at."""
    code, outcomes, stats, output = got
    problems = Problems()
    problems.expect(expected_code is None or code == expected_code, f"exit code {code}, not {expected_code}")
    for host, (outcome, fails) in expected.items():
        reports = re.escape(reports_of(work, host))
        problems.expect(re.fullmatch(outcome.replace("{reports}", reports), outcomes.get(host, "")),
                        f"{host}: said {outcomes.get(host)!r}, not {outcome!r}")
        failed = stats.get(host, {}).get("failures", 0)
        problems.expect(fails is None or failed == int(fails),
                        f"{host}: {failed} failures in the recap, not {int(fails or 0)}")
    # outcomes.csv: a row for each host reached, as the last summary says it
    # (none is written in check mode).
    reached = [f"{host}: {outcome}" for host, outcome in outcomes.items() if outcome != "not reached"]
    if reached and not any(line.split(": ", 1)[1].startswith("check mode:") for line in reached):
        problems.add(outcomes_problem(os.path.join(reports_of(work, next(iter(outcomes))), "outcomes.csv"), reached))
    for check in hosts_checked:
        try:
            check()
        except wine.Failure as failure:
            problems.add(str(failure))
    problems.check(f"{what}:\n  ", joiner="\n  ", tail=f"\n--- the play's end:\n{output[-3000:]}")


def play_folder(work, prefixes, name):
    """A run's work folder: the playbook, the exe beside it, and in reports/
    a report of an earlier run, which this one must not pass off as its own;
    gives the run's Plays."""
    plays = Plays(work, Build("i686").exe, Build("x86_64").exe, prefixes, name)
    put_playbook(work)
    shutil.copy(plays.exe, os.path.join(work, "svcrestart.exe"))
    os.makedirs(os.path.join(work, "reports"))
    with open(os.path.join(work, "reports", "srv-gone.log"), "wb") as f:
        f.write(report())
    return plays


def run_play(row, *prefixes):
    with tempfile.TemporaryDirectory(prefix="svcrestart-playbook-") as work:
        plays = play_folder(work, dict(zip(play_modes(row), prefixes)), row.name)
        checks = row.checks(plays)
        if row.interrupted:
            got = interrupted(plays, row.hosts[0])
        else:
            got = play(plays, row.hosts, *row.arguments, install=row.install)
        check_play(row.what, got, row.code, row.outcomes, work, checks)


# Checks of a host after a run.

def kept(plays, host, expected):
    def check():
        path = os.path.join(reports_of(plays.work, host), f"{host}.log")
        got = open(path, "rb").read() if os.path.exists(path) else None
        wine.check(got in expected if isinstance(expected, tuple) else got == expected,
                   f"{host}: report kept {got!r}, not {expected!r}")
    return check


def exe_on(plays, host, source):
    def check():
        path = os.path.join(plays.work, "hosts", host, "Tools", "svcrestart.exe")
        got = open(path, "rb").read() if os.path.exists(path) else None
        wine.check(got == (open(source, "rb").read() if source else None),
                   f"{host}: the exe on the host is not the one of its source")
    return check


def held(plays, host, expected):
    def check():
        with open(os.path.join(plays.work, "hosts", host, "Tools", "svcrestart.exe"), "rb") as f:
            wine.check(f.read() == expected, f"{host}: the exe that a program holds open was replaced")
    return check


def remaining(plays, hosts):
    """The list of the hosts not restarted, beside the reports, for
    --limit @FILE: the failed ones and those never reached, in the play's
    order."""
    def check():
        path = os.path.join(plays.work, "reports", "not-restarted.txt")
        got = open(path).read() if os.path.exists(path) else None
        wine.check(got == "".join(h + "\n" for h in hosts), f"not-restarted.txt {got!r}, not {hosts}")
    return check


def running(plays, host):
    return lambda: wine.check(plays.host_prefix(host).wait_state("RUNNING")[0] == "RUNNING",
                              f"{host}: the service is not running at the end")


def every_case_checks(plays):
    hosts = EVERY_CASE
    return [kept(plays, h, HOSTS[h].report) for h in hosts] + [
        exe_on(plays, "srv-fresh", plays.other_exe), exe_on(plays, "srv-running", plays.exe),
        exe_on(plays, "srv-readonly", plays.exe)] + [
        running(plays, h) for h in hosts if HOSTS[h].mode not in (None, "no-restart", "fail-start")] + [
        held(plays, "srv-locked", HOSTS["srv-locked"].exe_before)]


def check_mode_checks(plays):
    """Nothing changed on the hosts or in the reports."""
    for host in ("srv-running", "srv-fresh", "srv-noservice"):
        prepare(plays.host_prefix(host), HOSTS[host].mode)
    _, before = plays.host_prefix("srv-running").state()
    reports_before = reports_now(plays)
    return [exe_on(plays, "srv-fresh", None),
            lambda: wine.check(plays.host_prefix("srv-running").state() == ("RUNNING", before),
                               "check mode touched the service"),
            lambda: wine.check(reports_now(plays) == reports_before, "check mode changed the reports")]


class Play(typing.NamedTuple):
    """A run of the playbook, a test of its own (fleet.playbook.NAME) with
    a work folder and a prefix for each service mode of its own: what it
    shows, the hosts of its inventory, the arguments, the exit code (None:
    not looked at), the outcome said of each host (a regular expression,
    and whether the recap counts a failure; None: not looked at), and
    checks(plays), called before the run, which gives the checks of the
    hosts after it. An interrupted one is stopped as Ctrl+C stops it, while
    its host's tool runs; an install of False leaves the services as checks
    made them."""
    name: str
    what: str
    hosts: list
    arguments: list
    code: typing.Optional[int]
    outcomes: dict
    checks: typing.Callable
    install: bool = True
    interrupted: bool = False


EVERY_CASE = [h for h, row in HOSTS.items() if row.in_every_case]

PLAYS = [
    # Every case in one run, the roll not stopped by its failures. Batches
    # in which some host passes: ansible-core ends a play whose batch failed
    # whole, whatever the percentage. The hosts of a service mode that run
    # the tool are in batches of their own.
    Play("every_case", "every case", EVERY_CASE,
         ["-e", '{"svcrestart_max_fail_percentage": 100, "svcrestart_batches": [1, 5, 5]}'], 2,
         {h: (HOSTS[h].outcome, HOSTS[h].fails) for h in EVERY_CASE}, every_case_checks),
    # A failure stops the roll: the first host's, with the batches as they are.
    Play("first_host_fails", "a failure at the first host", ["srv-blocked", "srv-running", "srv-fresh"], [], 2,
         {"srv-blocked": (HOSTS["srv-blocked"].outcome, True), "srv-running": ("not reached", None),
          "srv-fresh": ("not reached", None)},
         lambda plays: [exe_on(plays, "srv-fresh", None), kept(plays, "srv-running", None),
                        remaining(plays, ["srv-blocked", "srv-running", "srv-fresh"])]),
    Play("canary_not_up", "a canary that does not stay up", ["srv-failing", "srv-running"], [], 2,
         {"srv-failing": (HOSTS["srv-failing"].outcome, True), "srv-running": ("not reached", None)},
         lambda plays: [kept(plays, "srv-failing", HOSTS["srv-failing"].report), kept(plays, "srv-running", None),
                        remaining(plays, ["srv-failing", "srv-running"])]),
    # A slow stop at the first host, started again, does not stop the roll;
    # a host lost while its step ran there does, and is named.
    Play("host_lost", "a host lost while its step ran", ["srv-stopping", "srv-lost", "srv-fresh"],
         ["-e", '{"svcrestart_batches": [1, 1, 1]}'], 2,
         {"srv-stopping": (HOSTS["srv-stopping"].outcome, False), "srv-lost": (HOSTS["srv-lost"].outcome, True),
          "srv-fresh": ("not reached", None)},
         lambda plays: [kept(plays, "srv-stopping", HOSTS["srv-stopping"].report),
                        kept(plays, "srv-lost", in_progress("srv-lost")), exe_on(plays, "srv-fresh", None),
                        running(plays, "srv-lost")]),
    # Stopped by Ctrl+C while the host's tool runs: its report names it.
    Play("interrupted", "stopped by Ctrl+C while the tool runs", ["srv-held"], [], None, {},
         lambda plays: [kept(plays, "srv-held", in_progress("srv-held"))], interrupted=True),
    Play("disabled", "a disabled agent", ["srv-disabled"], [], 2,
         {"srv-disabled": (HOSTS["srv-disabled"].outcome, True)},
         lambda plays: [kept(plays, "srv-disabled", b""), running(plays, "srv-disabled")]),
    # Check mode: each host says what it would do, and one without the
    # service that it would fail.
    Play("check_mode", "--check", ["srv-running", "srv-fresh", "srv-noservice"], ["--check"], 2,
         {"srv-running": ("check mode: would restart the service", False),
          "srv-fresh": ("check mode: would make its folder, copy the exe and restart the service", False),
          "srv-noservice": (r"check mode: would fail: the service cannot be looked at \(state unknown: "
                            r"sc\.exe queryex: exit code \d+, .*FAILED 1060:.+\)", True)},
         check_mode_checks, install=False),
]


def play_modes(row):
    """The service modes of a play's hosts: one prefix for each."""
    return sorted({HOSTS[h].mode for h in row.hosts if HOSTS[h].mode})


def reports_now(plays):
    folder = os.path.join(plays.work, "reports")
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


def interrupted(plays, host):
    """ansible-playbook stopped as Ctrl+C stops it (SIGINT to its whole
    process group) while the host's tool runs: its tool holds the stop
    until it is gone, and is given 15 s, so the play is stopped within
    those once the exe has been copied. Gives what play() gives, with
    nothing said."""
    command = ["ansible-playbook", "-i", inventory(plays, [host]), os.path.join(plays.work, "restart.yml")]
    copied = os.path.join(plays.work, "hosts", host, "Tools", "svcrestart.exe")
    with subprocess.Popen(command, env=playbook_env(plays), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, start_new_session=True) as run:
        try:
            deadline = time.monotonic() + 120
            while not os.path.exists(copied) and run.poll() is None and time.monotonic() < deadline:
                time.sleep(0.2)
            time.sleep(3)
            os.killpg(run.pid, signal.SIGINT)
            run.wait(timeout=60)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
    return run.returncode, {}, {}, ""


# Another play's step on the host, as far as the lock goes: the host's
# mutex, named by its folder (the test's hosts share one machine), held by a
# PowerShell of its own until it is killed.
HOLD_HOST_LOCK = """
$lock = New-Object System.Threading.Mutex($false, '{name}')
$null = $lock.WaitOne(0)
'held'
Start-Sleep -Seconds 120
"""


def check_host_held(prefix):
    """A play whose host's lock another step holds: it runs nothing there and
    fails the host with words that say so. Once that step's process is
    killed (its lock goes with it), the next play restarts the host."""
    host = "srv-running"
    with tempfile.TemporaryDirectory(prefix="svcrestart-playbook-") as work:
        plays = play_folder(work, {"quick": prefix}, "host_held")
        path = inventory(plays, [host])
        name = "Global\\svcrestart-" + hashlib.sha256(os.path.join(work, "hosts", host, "Tools").encode()).hexdigest()
        with subprocess.Popen([PWSH, "-NoProfile", "-NonInteractive", "-Command", HOLD_HOST_LOCK.format(name=name)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              start_new_session=True) as holder:
            try:
                holder.stdout.readline()
                _, pid_before = prefix.state()
                held = play(plays, [host], install=False)
                _, pid_after = prefix.state()
            finally:
                # pwsh is a launcher and its child: both go.
                os.killpg(holder.pid, signal.SIGKILL)
                holder.wait()
        free = play(plays, [host], install=False)
    problems = Problems()
    problems.expect(held[1].get(host) == "not run: another play is restarting the agent on this host: "
                                         "run this one again once it has ended", f"while held: said {held[1]}")
    problems.expect(held[0] == 2, f"while held: exit code {held[0]}, not 2")
    problems.expect(pid_after == pid_before, "while held: the service was restarted")
    problems.expect(free[1].get(host) == "restarted", f"once let go: said {free[1]}")
    problems.expect(free[0] == 0, f"once let go: exit code {free[0]}, not 0")
    problems.check("a host whose lock another step holds: ")


class Refused(typing.NamedTuple):
    """A run of the playbook that must end before it touches any host: its
    hosts, its arguments, and the failure it must say (a regular
    expression)."""
    name: str
    hosts: list
    arguments: list
    said: str


REFUSED = [
    Refused("setting_not_a_number", ["srv-running", "srv-fresh"], ["-e", "svcrestart_settle=abc"],
            r".*svcrestart_settle.*int.*"),
    Refused("setting_out_of_range", ["srv-running", "srv-fresh"], ["-e", "svcrestart_timeout=0"],
            re.escape("srv-running: svcrestart_timeout must be a whole number from 1 to 86400, not 0")),
    Refused("setting_not_a_boolean", ["srv-running", "srv-fresh"], ["-e", "svcrestart_recover=flase"],
            r".*svcrestart_recover.*bool.*"),
    Refused("setting_not_a_path", ["srv-running", "srv-fresh"], ["-e", "svcrestart_path=Tools\\svcrestart.exe"],
            re.escape("srv-running: svcrestart_path must be a full Windows path, not Tools\\svcrestart.exe")),
    Refused("name_not_a_machine", ["srv-running", "srv&canary"], [],
            re.escape("srv&canary: not a machine name: it holds &")),
    Refused("address_not_a_machine", ["srv-running", "srv-address"], [],
            re.escape("10.0.0.1;canary: not a machine name: it holds ;")),
    Refused("one_machine_twice", ["srv-running", "srv-twin"], [],
            re.escape("two inventory hosts name one machine: srv-running and srv-twin are srv-running: "
                      "name each machine once")),
]


def check_refused(row):
    """The play ends at its checks: exit code not 0, the failure said, and
    nothing done: no host's exe put there, an earlier run's report still
    there (the play's first task after the checks removes it)."""
    with tempfile.TemporaryDirectory(prefix="svcrestart-playbook-") as work:
        plays = play_folder(work, {}, row.name)
        reports = os.path.join(work, "reports")
        result = wine.run(["ansible-playbook", "-i", inventory(plays, row.hosts, install=False),
                           os.path.join(work, "restart.yml"), *row.arguments],
                          "ansible-playbook", env=playbook_env(plays), check=False, timeout=120)
        said = json.loads(result.stdout)
        messages = [answer.get("msg", "") for batch in said["plays"] for task in batch["tasks"]
                    for answer in task["hosts"].values()]
        messages += [item.get("msg", "") for batch in said["plays"] for task in batch["tasks"]
                     for answer in task["hosts"].values() for item in answer.get("results", [])]
        problems = Problems()
        problems.expect(result.returncode != 0, "exit code 0")
        problems.expect(any(re.fullmatch(row.said, str(m), re.S) for m in messages),
                        f"no failure said {row.said!r}: {[m for m in messages if m]!r}")
        problems.expect(sorted(os.listdir(reports)) == ["srv-gone.log"], f"reports {sorted(os.listdir(reports))}")
        problems.expect(not os.path.exists(os.path.join(work, "hosts", "srv-fresh", "Tools")), "srv-fresh was touched")
        problems.expect(not os.path.exists(os.path.join(work, "hosts", "ran.txt")), "a command ran")
        problems.check(f"{row.name}: ")


def suite_cases():
    return [suite.Case(f"fleet.playbook.{row.name}", lambda *prefixes, row=row: run_play(row, *prefixes),
                       tuple(prefix_name(row.name, mode) for mode in play_modes(row)), cost=900, timeout=900)
            for row in PLAYS] + [
        suite.Case("fleet.playbook.standins_as_real_modules", check_against_real_modules, (), cost=900, timeout=180)] + [
        suite.Case(f"fleet.playbook.refused.{row.name}", lambda row=row: check_refused(row), (), cost=900, timeout=180)
        for row in REFUSED] + [
        suite.Case("fleet.playbook.host_held", check_host_held, (prefix_name("host_held", "quick"),), cost=900,
                   timeout=300)]


if __name__ == "__main__":
    sys.exit(suite.main(sys.argv, suite_cases(), __doc__))
