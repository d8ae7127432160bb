#!/usr/bin/env python3
"""System tests: the real svcrestart.exe under Wine, against a real service.

    system_test.py setup NAME      make the throwaway prefix NAME
    system_test.py cleanup NAME    stop its server and remove it
    system_test.py list            the names of the cases, one a line
    system_test.py case CASE       run one case in the prefix "wine64"
    system_test.py product32       the 32-bit product, in a prefix of its own

Paths come from the environment: SVCRESTART_EXE, SVCRESTART_EXE32, SVCTOOL,
TEST_SERVICE and STATE_DIR (where the prefixes' locations are recorded).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from wine import SVCTOOL, WINE64, Failure, Prefix, check, check_equal, quoted, run_on_terminal, undo_terminal, winpath

EXE = os.environ.get("SVCRESTART_EXE", "")
EXE32 = os.environ.get("SVCRESTART_EXE32", "")

LINE2 = b"Opening service Corvane Deployment Agent... "


def line1(machine=b""):
    return b"Connecting to Service Control Manager " + machine + b"..."


def report(machine=b"", stop=b"True", start=b"True"):
    return (line1(machine) + b"True\r\n" + LINE2 + b"True\r\n" + b"Stopping Service... " + stop +
            b"\r\n" + b"Starting Service... " + start + b"\r\n")


def check_run(p, command_line, expected, what="", timeout=300):
    """Runs a command line with standard output to a file: the report is the
    one expected, standard error stays empty and the exit code is 0."""
    out, err, code = p.launch(command_line, timeout=timeout)
    prefix = f"{what}: " if what else ""
    check_equal(out, expected, prefix + "standard output")
    check_equal((err, code), (b"", 0), prefix + "standard error and exit code")


def check_restarted(p, before, what="service"):
    """The service runs afterwards, in a new process."""
    state, after = p.wait_state("RUNNING")
    check(state == "RUNNING" and after not in (0, before),
          f"{what}: {state} {after} afterwards (before {before}), not running in a new process")


def check_rows(rows, check_row):
    """Checks every row of a table, and reports every failing one."""
    failures = []
    for row in rows:
        try:
            check_row(row)
        except Failure as failure:
            failures.append(str(failure))
    check(not failures, "\n".join(failures))


# --- the cases ------------------------------------------------------------

def case_running(p, exe=EXE, timeout=300):
    p.install("quick")
    _, before = p.state()
    check_run(p, quoted(exe), report(), timeout=timeout)
    check_restarted(p, before)


def case_stopped(p):
    p.install("quick", start=False)
    check_run(p, quoted(EXE), report(stop=b"False", start=b"True"))
    check_equal(p.wait_state("RUNNING")[0], "RUNNING", "service state afterwards")


def case_still_stopping(p):
    p.install("slow-stop")
    check_run(p, quoted(EXE), report(stop=b"True", start=b"False"))
    # The tool neither waits nor retries: the service ends up stopped.
    check_equal(p.wait_state("STOPPED")[0], "STOPPED", "service state afterwards")


def case_no_stop_control(p):
    p.install("no-stop")
    _, before = p.state()
    check_run(p, quoted(EXE), report(stop=b"False", start=b"False"))
    check_equal(p.state(), ("RUNNING", before), "the same service process runs on")


def case_no_such_service(p, exe=EXE, timeout=300):
    p.svctool("remove")
    expected = (line1() + b"True\r\n" + LINE2 + b"failed with error 00000424 (" + p.system_text(1060) +
                b")\r\n")
    check_run(p, quoted(exe), expected, timeout=timeout)


COMMAND_LINES = [
    # (what, arguments after the program, machine name shown)
    ("quoted name with a blank", ' "build farm"', b"build farm"),
    ("quoted stretch joining its neighbours", ' ab"c d"ef', b"abc def"),
    ("empty pair before the name", ' "" farhost', b"farhost"),
    ("percent sequences", " %s%x%.8x%%", b"%s%x%.8x%%"),
    ("second argument ignored", " first second", b"first"),
    ("unquoted program path, tab separator", "\tsrv01", b"srv01"),
]


def case_command_lines(p):
    p.install("quick")

    def check_row(row):
        what, arguments, shown = row
        program = winpath(EXE) if what.startswith("unquoted") else quoted(EXE)
        check_run(p, program + arguments, report(machine=shown), what)

    check_rows(COMMAND_LINES, check_row)


def case_file_and_pipe(p):
    p.install("quick")
    on_file = p.launch(quoted(EXE), "file")
    on_pipe = p.launch(quoted(EXE), "pipe")
    check_equal(on_file, (report(), b"", 0), "standard output to a file")
    check_equal(on_pipe, on_file, "standard output to a pipe")


def case_console(p):
    # The stop control takes seconds to answer: the prompt must be on screen meanwhile.
    p.install("slow-control")
    chunks, code = run_on_terminal(p, EXE)
    check_equal(code, 0, "exit code")
    screen = undo_terminal(b"".join(data for _, data in chunks))
    # The console draws no blanks at the end of a line.
    expected = re.sub(rb" +\r\n", b"\r\n", report())
    check_equal(re.sub(rb" +\r\n", b"\r\n", screen), expected, "text on the console")
    shown = b""
    prompt_at = answer_at = None
    for at, data in chunks:
        shown += data
        plain = undo_terminal(shown)
        if prompt_at is None and b"Stopping Service..." in plain:
            prompt_at = at
        if answer_at is None and re.search(rb"Stopping Service\.\.\. ?True", plain):
            answer_at = at
    check(prompt_at is not None and answer_at is not None, "prompt and answer seen")
    check(answer_at - prompt_at > 2.5,
          f"the stop prompt was on screen {answer_at - prompt_at:.2f} s before its answer")


def no_usable_output_report():
    return re.compile(rb"Exception EInOutError in module svcrestart\.exe at [0-9A-F]{16}\.\r\n"
                      rb"I/O error 105\.\r\n\r\n\Z")


def case_no_usable_output(p):
    p.install("quick")

    def check_row(how):
        out, err, code = p.launch(quoted(EXE), how)
        check_equal(out, b"", f"{how}: standard output")
        check(no_usable_output_report().match(err), f"{how}: report on standard error: {err!r}")
        check_equal(code, 1, f"{how}: exit code")

    check_rows(("invalid", "null"), check_row)


AT_STOP = line1() + b"True\r\n" + LINE2 + b"True\r\nStopping Service... "
AT_START = AT_STOP + b"True\r\nStarting Service... "
CLEANUP = b"cleanup ran\r\n"
# Under qemu, Wine reports a 32-bit access violation as an illegal
# instruction, with no access kind or target: on the 32-bit product the
# catch-all's line for it is the emulator's.
EMULATED_ACCESS_VIOLATION = rb"EExternalException: External exception C000001D\r\n"

PROBES = [
    # (test variant, the run's report up to the catch-all's line, that line as
    # a pattern on x86_64, the same on the 32-bit product, standard error)
    ("read_nil", AT_STOP,
     rb"EAccessViolation: Access violation at address [0-9A-F]{16} in module "
     rb"'svcrestart_probe_read_nil\.exe'\. Read of address 0{16}\r\n", EMULATED_ACCESS_VIOLATION, b""),
    # A raise inside a system DLL routine.
    ("raise", AT_START, rb"EExternalException: External exception E0414243\r\n", None, b""),
    ("out_of_memory", AT_STOP, rb"EOutOfMemory: Out of memory\r\n", None, b""),
    # An access violation inside a system DLL routine: the long form, naming
    # the DLL; the probe's own cleanup runs before the catch-all's line.
    ("memcpy_nil", AT_STOP,
     rb"EAccessViolation: Access violation at address [0-9A-F]{16} in module 'msvcrt\.dll'\. "
     rb"Write of address 0{16}\r\n", EMULATED_ACCESS_VIOLATION, CLEANUP),
    # A call to where nothing is committed: the short form; an execute fault
    # is no read.
    ("call_nowhere", AT_STOP,
     rb"EAccessViolation: Access violation at address 0{14}10\. Write of address 0{14}10\r\n",
     EMULATED_ACCESS_VIOLATION, CLEANUP),
    ("recursion", AT_STOP, rb"EStackOverflow: Stack overflow\r\n", None, b""),
    # The write-out of the full buffer (the stop's outcome) faults once; the
    # catch-all's line follows the 128 bytes, which the next write-out takes.
    ("stop_outcome", AT_STOP + b"True\r\nStart",
     rb"EAccessViolation: Access violation at address [0-9A-F]{16} in module "
     rb"'svcrestart_probe_stop_outcome\.exe'\. Read of address 0{16}\r\n", EMULATED_ACCESS_VIOLATION, b""),
]
# Probes that send the real stop request and fault before the start: the
# start is sent all the same.
RESTARTING_PROBES = {"stop_outcome"}


def case_fault_probes(p, build=os.path.dirname(SVCTOOL), emulated=False, timeout=300, report=None):
    p.install("quick")

    def check_row(row):
        probe, before, line64, line32, err_expected = row
        line = line32 if emulated and line32 is not None else line64
        exe = os.path.join(build, f"svcrestart_probe_{probe}.exe")
        started = time.time()
        if probe in RESTARTING_PROBES:
            p.install("quick")  # running, whatever the probes before it left
        _, pid_before = p.state()
        out, err, code = p.launch(quoted(exe), timeout=timeout)
        if report:
            report(f"probe {probe}: {time.time() - started:.0f} s")
        problems = []
        if probe in RESTARTING_PROBES:
            try:
                check_restarted(p, pid_before, probe)
            except Failure as failure:
                problems.append(str(failure))
        if not (out.startswith(before) and re.fullmatch(line, out[len(before):])):
            problems.append(f"{probe}: standard output {out!r}")
        if (err, code) != (err_expected, 0):
            problems.append(f"{probe}: standard error and exit code {(err, code)!r}, not {(err_expected, 0)!r}")
        check(not problems, "\n".join(problems))

    check_rows(PROBES, check_row)


def check_restarted_without_report(p, how, exe=EXE, timeout=300, out_dir=None):
    """Standard output refuses every write: the full buffer fails inside the
    start prompt, the start is sent all the same, and the catch-all's line is
    lost at the end with nothing on standard error and exit code 0."""
    p.install("quick")
    _, before = p.state()
    out, err, code = p.launch(quoted(exe), how, timeout=timeout, out_dir=out_dir)
    check_equal((out, err, code), (b"", b"", 0), f"{how}: standard output, standard error and exit code")
    check_restarted(p, before, how)


def case_reader_gone(p):
    check_restarted_without_report(p, "broken-pipe")


def case_read_only(p, exe=EXE, timeout=300):
    check_restarted_without_report(p, "read-only", exe, timeout)


def case_full_disk(p):
    mount = tempfile.mkdtemp(prefix="svcrestart-full-")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount], capture_output=True)
    try:
        check(mounted.returncode == 0,
              f"a full file system needs a tmpfs mount, as root: {mounted.stderr.decode(errors='replace').strip()}")
        subprocess.run(["dd", "if=/dev/zero", f"of={mount}/filler", "bs=4k"], capture_output=True)
        check(shutil.disk_usage(mount).free == 0, "the tmpfs is full")
        check_restarted_without_report(p, "file", out_dir=mount)
    finally:
        if mounted.returncode == 0:
            subprocess.run(["umount", mount], capture_output=True)
        os.rmdir(mount)


FLEET_CMD = os.path.join(os.path.dirname(__file__), "..", "..", "fleet", "restart-all.cmd")


def case_fleet_cmd(p):
    """The README's cmd recipe for many machines, as it stands, under Wine's
    cmd. Wine's SCM takes any machine name for this one."""
    work = tempfile.mkdtemp(prefix="svcrestart-fleet-")
    try:
        shutil.copy(EXE, os.path.join(work, "svcrestart.exe"))
        shutil.copy(FLEET_CMD, work)

        def run(machines):
            with open(os.path.join(work, "machines.txt"), "wb") as f:
                f.write(b"".join(m + b"\r\n" for m in machines))
            result = subprocess.run([WINE64, "cmd", "/c", "restart-all.cmd"], cwd=work, env=p.env(),
                                    capture_output=True, timeout=300)
            logs = {}
            for m in machines:
                with open(os.path.join(work, m.decode() + ".log"), "rb") as f:
                    logs[m] = f.read()
            return result.stdout, logs

        p.install("quick")
        _, before = p.state()
        shown, logs = run([b"srv01", b"srv02"])
        check_equal(logs, {m: report(machine=m) for m in (b"srv01", b"srv02")}, "each machine's report")
        check_equal(shown, b"", "what the recipe says when every restart is confirmed")
        check_restarted(p, before)

        # A service still stopping when the start arrives: not confirmed.
        p.install("slow-stop")
        shown, logs = run([b"srv03"])
        check_equal(logs[b"srv03"], report(machine=b"srv03", stop=b"True", start=b"False"), "the report")
        check_equal(shown, b"srv03: restart not confirmed, see srv03.log\r\n", "what the recipe says")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def case_exception_storage(p):
    exe = os.path.join(os.path.dirname(SVCTOOL), "exception_storage_check.exe")
    out, err, code = p.launch(quoted(exe))
    checks = [b"heap: every raise taken, every block given back", b"no heap: three failures in flight at once",
              b"no heap: three distinct areas, headers zeroed"]
    expected = b"".join(c + b": passed\r\n" for c in checks)
    check(out.startswith(expected), f"standard output {out!r}")
    # The fourth failure in flight finds neither heap nor reserve.
    check(re.fullmatch(rb"Runtime error 203 at [0-9A-F]{16}\r\n", out[len(expected):]),
          f"the run-time error line: {out[len(expected):]!r}")
    check_equal((err, code), (b"", 203), "standard error and exit code")


CASES = {
    "running": case_running,
    "stopped": case_stopped,
    "still_stopping": case_still_stopping,
    "no_stop_control": case_no_stop_control,
    "no_such_service": case_no_such_service,
    "command_lines": case_command_lines,
    "file_and_pipe": case_file_and_pipe,
    "console": case_console,
    "no_usable_output": case_no_usable_output,
    "reader_gone": case_reader_gone,
    "read_only": case_read_only,
    "full_disk": case_full_disk,
    "fault_probes": case_fault_probes,
    "exception_storage": case_exception_storage,
    "fleet_cmd": case_fleet_cmd,
}


def product32():
    """The 32-bit product itself, started by the 64-bit launcher, in its own prefix."""
    p = Prefix("wine32")
    started = time.time()
    try:
        p.create()
        print(f"prefix ready after {time.time() - started:.0f} s", flush=True)
        case_no_such_service(p, EXE32, timeout=600)
        print(f"no such service: passed after {time.time() - started:.0f} s", flush=True)
        case_running(p, EXE32, timeout=600)
        print(f"running service: passed after {time.time() - started:.0f} s", flush=True)
        case_read_only(p, EXE32, timeout=600)
        print(f"read-only standard output: passed after {time.time() - started:.0f} s", flush=True)
        # Faults in the program's own code, in system DLL routines, outside
        # any module and at the end of the stack, on the 32-bit product.
        case_fault_probes(p, os.path.join(os.path.dirname(EXE32), "tests", "windows"), emulated=True,
                          timeout=600, report=lambda text: print(text, flush=True))
        print(f"fault probes: passed after {time.time() - started:.0f} s", flush=True)
    finally:
        p.remove()


def main(argv):
    if len(argv) == 3 and argv[1] == "setup":
        Prefix(argv[2]).create()
        return 0
    if len(argv) == 3 and argv[1] == "cleanup":
        Prefix(argv[2]).remove()
        return 0
    if len(argv) == 2 and argv[1] == "list":
        print("\n".join(CASES))
        return 0
    try:
        if len(argv) == 2 and argv[1] == "product32":
            product32()
            return 0
        if len(argv) == 3 and argv[1] == "case" and argv[2] in CASES:
            p = Prefix("wine64")
            if p.path is None:
                print("no prefix: run the setup first", file=sys.stderr)
                return 2
            CASES[argv[2]](p)
            return 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
