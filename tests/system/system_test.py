#!/usr/bin/env python3
"""System tests: the real svcrestart.exe under Wine, against a real service.

    system_test.py setup NAME      make the throwaway prefix NAME, service installed
    system_test.py cleanup NAME    stop its server and remove it
    system_test.py case CASE       run one case in the prefix "wine64"
    system_test.py product32       the 32-bit product, in a prefix of its own

Paths come from the environment: SVCRESTART_EXE, SVCRESTART_EXE32, SVCTOOL,
TEST_SERVICE and STATE_DIR (where the prefixes' locations are recorded).
"""

import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/bin/wineserver"
SERVICE = "Corvane Deployment Agent"

EXE = os.environ.get("SVCRESTART_EXE", "")
EXE32 = os.environ.get("SVCRESTART_EXE32", "")
SVCTOOL = os.environ.get("SVCTOOL", "")
TEST_SERVICE = os.environ.get("TEST_SERVICE", "")
STATE_DIR = os.environ.get("STATE_DIR", tempfile.gettempdir())

LINE2 = b"Opening service Corvane Deployment Agent... "


def line1(machine=b""):
    return b"Connecting to Service Control Manager " + machine + b"..."


def report(machine=b"", stop=b"True", start=b"True"):
    return (line1(machine) + b"True\r\n" + LINE2 + b"True\r\n" + b"Stopping Service... " + stop +
            b"\r\n" + b"Starting Service... " + start + b"\r\n")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A Wine prefix recorded under STATE_DIR by name."""

    def __init__(self, name):
        self.record = os.path.join(STATE_DIR, f"prefix-{name}")
        self.path = None
        if os.path.exists(self.record):
            with open(self.record) as f:
                self.path = f.read().strip()

    def env(self):
        env = dict(os.environ)
        env["WINEPREFIX"] = self.path
        env["WINEDEBUG"] = "-all"
        env.pop("DISPLAY", None)
        return env

    def create(self):
        if self.path:
            self.remove()  # left over from a run that crashed
        os.makedirs(STATE_DIR, exist_ok=True)
        self.path = os.path.join(tempfile.mkdtemp(prefix="svcrestart-wine-"), "pfx")
        with open(self.record, "w") as f:
            f.write(self.path)
        os.makedirs(self.path)
        # The server and the prefix's own processes outlive this one: they
        # must not hold the test runner's output pipes open.
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINE64, "wineboot", "-i"], env=self.env(), check=True, timeout=900, **quiet)
        # A server kept alive across wineboot's set-up ends up with two SCMs on
        # one pipe, each with its own services: let that one end first.
        subprocess.run([WINESERVER, "-w"], env=self.env(), check=True, timeout=120, **quiet)
        # Keeps the server, and the SCM with it, warm between the cases' runs.
        subprocess.run([WINESERVER, "-p"], env=self.env(), check=True, **quiet)
        # The first program starts the SCM and the other system processes,
        # which inherit its handles: not the pipes that the cases read.
        subprocess.run([WINE64, SVCTOOL, "query"], env=self.env(), check=True, timeout=120, **quiet)

    def remove(self):
        if self.path and os.path.isdir(self.path):
            subprocess.run([WINESERVER, "-k"], env=self.env(), stderr=subprocess.DEVNULL)
            subprocess.run([WINESERVER, "-w"], env=self.env(), stderr=subprocess.DEVNULL, timeout=60)
            shutil.rmtree(os.path.dirname(self.path), ignore_errors=True)
        if os.path.exists(self.record):
            os.remove(self.record)
        self.path = None

    def wine(self, *args, timeout=120):
        return subprocess.run([WINE64, *args], env=self.env(), capture_output=True, timeout=timeout)

    def svctool(self, *args, timeout=120):
        result = self.wine(SVCTOOL, *args, timeout=timeout)
        if result.returncode != 0:
            raise Failure(f"svctool {' '.join(args)}: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode()

    def install(self, mode, start=True):
        self.svctool("install", winpath(TEST_SERVICE), mode)
        if start:
            self.svctool("start")

    def state(self):
        name, pid = self.svctool("query").split()
        return name, int(pid)

    def wait_state(self, want, seconds=15):
        deadline = time.time() + seconds
        while True:
            name, pid = self.state()
            if name == want or time.time() > deadline:
                return name, pid
            time.sleep(0.1)

    def system_text(self, code):
        """FormatMessageW's text inside the prefix, trimmed at its end as the tool trims it."""
        text = self.svctool("message", str(code))
        while text and (ord(text[-1]) < 0x21 or text[-1] == "."):
            text = text[:-1]
        return text.encode("ascii")

    def launch(self, command_line, how="file", timeout=300, out_dir=None):
        """Starts a command line exactly as given; gives (stdout, stderr, exit
        code). The standard output file lies in out_dir when one is given."""
        work = tempfile.mkdtemp(prefix="svcrestart-run-")
        try:
            paths = {n: os.path.join(work, n) for n in ("cmd", "out", "err")}
            if out_dir:
                paths["out"] = os.path.join(out_dir, "out")
            with open(paths["cmd"], "wb") as f:
                f.write(command_line.encode("utf-8"))
            result = self.wine(SVCTOOL, "launch", how, winpath(paths["cmd"]), winpath(paths["out"]),
                               winpath(paths["err"]), timeout=timeout)
            match = re.search(rb"exit=(\d+)", result.stdout)
            if result.returncode != 0 or not match:
                raise Failure(f"launch failed: {result.stdout!r} {result.stderr!r}")
            out = b""
            if os.path.exists(paths["out"]):
                with open(paths["out"], "rb") as f:
                    out = f.read()
            with open(paths["err"], "rb") as f:
                err = f.read()
            return out, err, int(match.group(1))
        finally:
            shutil.rmtree(work, ignore_errors=True)


def quoted(exe):
    return '"' + winpath(exe) + '"'


def check_run(p, command_line, expected, what="", timeout=300):
    """Runs a command line with standard output to a file: the report is the
    one expected, standard error stays empty and the exit code is 0."""
    out, err, code = p.launch(command_line, timeout=timeout)
    prefix = f"{what}: " if what else ""
    check_equal(out, expected, prefix + "standard output")
    check_equal((err, code), (b"", 0), prefix + "standard error and exit code")


# --- the cases ------------------------------------------------------------

def case_running(p, exe=EXE, timeout=300):
    p.install("quick")
    _, before = p.state()
    check_run(p, quoted(exe), report(), timeout=timeout)
    state, after = p.wait_state("RUNNING")
    check_equal(state, "RUNNING", "service state afterwards")
    check(after != before and after != 0, f"a new service process (before {before}, after {after})")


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
    for what, arguments, shown in COMMAND_LINES:
        program = winpath(EXE) if what.startswith("unquoted") else quoted(EXE)
        check_run(p, program + arguments, report(machine=shown), what)


def case_file_and_pipe(p):
    p.install("quick")
    on_file = p.launch(quoted(EXE), "file")
    on_pipe = p.launch(quoted(EXE), "pipe")
    check_equal(on_file, (report(), b"", 0), "standard output to a file")
    check_equal(on_pipe, on_file, "standard output to a pipe")


def undo_terminal(raw):
    """What the program wrote, from what Wine's console drew on the terminal."""
    text = raw.replace(b"\x1b[1C", b" ")
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
    text = re.sub(rb"\x1b\][^\x07]*\x07", b"", text)
    return text.replace(b"\r\r\n", b"\r\n")


def run_on_terminal(p, exe, seconds=120):
    """Runs exe on a pseudo-terminal; gives [(time, bytes)] and the exit code."""
    leader, follower = pty.openpty()
    started = time.time()
    process = subprocess.Popen([WINE64, exe], env=p.env(), stdin=follower, stdout=follower,
                               stderr=follower, close_fds=True)
    os.close(follower)
    chunks = []
    while time.time() - started < seconds:
        ready, _, _ = select.select([leader], [], [], 0.2)
        if ready:
            try:
                data = os.read(leader, 4096)
            except OSError:
                break
            if not data:
                break
            chunks.append((time.time() - started, data))
        elif process.poll() is not None:
            break
    code = process.wait(timeout=30)
    os.close(leader)
    return chunks, code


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
    for how in ("invalid", "null"):
        out, err, code = p.launch(quoted(EXE), how)
        check_equal(out, b"", f"{how}: standard output")
        check(no_usable_output_report().match(err), f"{how}: report on standard error: {err!r}")
        check_equal(code, 1, f"{how}: exit code")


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
    failures = []
    for probe, before, line64, line32, err_expected in PROBES:
        line = line32 if emulated and line32 is not None else line64
        exe = os.path.join(build, f"svcrestart_probe_{probe}.exe")
        started = time.time()
        if probe in RESTARTING_PROBES:
            p.install("quick")  # running, whatever the probes before it left
        _, pid_before = p.state()
        out, err, code = p.launch(quoted(exe), timeout=timeout)
        if probe in RESTARTING_PROBES:
            state, pid_after = p.wait_state("RUNNING")
            if state != "RUNNING" or pid_after in (0, pid_before):
                failures.append(f"{probe}: service {state} {pid_after} afterwards, not running in a new process")
        if not (out.startswith(before) and re.fullmatch(line, out[len(before):])):
            failures.append(f"{probe}: standard output {out!r}")
        if (err, code) != (err_expected, 0):
            failures.append(f"{probe}: standard error and exit code {(err, code)!r}, not {(err_expected, 0)!r}")
        if report:
            report(f"probe {probe}: {time.time() - started:.0f} s")
    check(not failures, "\n".join(failures))


def check_restarted_without_report(p, how, exe=EXE, timeout=300, out_dir=None):
    """Standard output refuses every write: the full buffer fails inside the
    start prompt, the start is sent all the same, and the catch-all's line is
    lost at the end with nothing on standard error and exit code 0."""
    p.install("quick")
    _, before = p.state()
    out, err, code = p.launch(quoted(exe), how, timeout=timeout, out_dir=out_dir)
    check_equal((out, err, code), (b"", b"", 0), f"{how}: standard output, standard error and exit code")
    state, after = p.wait_state("RUNNING")
    check_equal(state, "RUNNING", f"{how}: service state afterwards")
    check(after != before and after != 0, f"{how}: a new service process (before {before}, after {after})")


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
