#!/usr/bin/env python3
"""System tests: the real svcrestart.exe under Wine, against a real service.
Every case runs on both builds: the 32-bit product (i686) and the same tool
as a 64-bit program (x86_64), each build's cases in four throwaway
prefixes of its own, BUILD.1 to BUILD.4 (system.CASE.BUILD).

    system_test.py list | case NAME     (harness/suite.py)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import typing

from harness import suite
from harness.rows import Problems
from harness.tool import BUILDS, LINE2, Build, line1, report, run_error_line
from harness.wine import Failure, check, check_equal, quoted, run, run_on_terminal, undo_terminal, winpath


def check_run(p, command_line, expected, what=""):
    """Runs a command line with standard output to a file: the report is the
    one expected, standard error stays empty and the exit code is 0."""
    out, err, code = p.launch(command_line)
    prefix = f"{what}: " if what else ""
    check_equal(out, expected, prefix + "standard output")
    check_equal((err, code), (b"", 0), prefix + "standard error and exit code")


def check_restarted(p, before, what="service"):
    """The service runs afterwards, in a new process."""
    state, after = p.wait_state("RUNNING")
    check(state == "RUNNING" and after not in (0, before),
          f"{what}: {state} {after} afterwards (before {before}), not running in a new process")


# --- the cases ------------------------------------------------------------

def case_running(p, b):
    p.install("quick")
    _, before = p.state()
    check_run(p, quoted(b.exe), report())
    check_restarted(p, before)


def case_stopped(p, b):
    p.install("quick", start=False)
    check_run(p, quoted(b.exe), report(stop=b"False", start=b"True"))
    check_equal(p.wait_state("RUNNING")[0], "RUNNING", "service state afterwards")


def case_still_stopping(p, b):
    p.install("slow-stop")
    check_run(p, quoted(b.exe), report(stop=b"True", start=b"False"))
    # The tool neither waits nor retries: the service ends up stopped.
    check_equal(p.wait_state("STOPPED")[0], "STOPPED", "service state afterwards")


def case_no_stop_control(p, b):
    p.install("no-stop")
    _, before = p.state()
    check_run(p, quoted(b.exe), report(stop=b"False", start=b"False"))
    check_equal(p.state(), ("RUNNING", before), "the same service process runs on")


def case_launch_bound(p, b):
    """A run that outlives its bound fails the case, and ends with the
    launcher: nothing of it keeps running to hold the service or the prefix
    for the cases after it."""
    marker = f"svcrestart-bound-{os.getpid()}"
    ended = True
    try:
        p.launch(f'cmd.exe /c "ping -n 60 127.0.0.1 > nul & rem {marker}"', timeout=3)
    except Failure as failure:
        ended = False
        check("no end within 3 s" in str(failure), f"the run of a minute: {failure}")
    check(not ended, "the run of a minute ended within 3 s")

    def left():
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if marker.encode() in f.read():
                        found.append(pid)
            except OSError:
                pass  # ended meanwhile
        return found

    deadline = time.time() + 10
    while (still := left()) and time.time() < deadline:
        time.sleep(0.2)
    check(not still, f"processes of the run still there after its bound: {still}")


def case_no_such_service(p, b):
    p.svctool("remove")
    expected = (line1() + b"True\r\n" + LINE2 + b"failed with error 00000424 (" + p.system_text(1060) +
                b")\r\n")
    check_run(p, quoted(b.exe), expected)


class CommandLine(typing.NamedTuple):
    """The arguments after the program, the machine name they show, and
    whether the program's own path is quoted on the command line."""
    name: str
    arguments: str
    shown: bytes
    quoted_program: bool = True


COMMAND_LINES = [
    CommandLine("quoted_blank", ' "build farm"', b"build farm"),
    CommandLine("quoted_stretch", ' ab"c d"ef', b"abc def"),
    CommandLine("empty_pair_before", ' "" farhost', b"farhost"),
    CommandLine("empty_pair_glued", ' ""srv01', b"srv01"),
    CommandLine("leading_bang", " !srv", b"!srv"),
    CommandLine("inner_bang", " srv!01", b"srv!01"),
    CommandLine("percent_sequences", " %s%x%.8x%%", b"%s%x%.8x%%"),
    CommandLine("second_argument_ignored", " first second", b"first"),
    CommandLine("unquoted_program_tab", "\tsrv01", b"srv01", quoted_program=False),
]


def check_command_line(p, b, row):
    """One command line: the report names the machine that it gives."""
    p.install("quick")
    program = quoted(b.exe) if row.quoted_program else winpath(b.exe)
    check_run(p, program + row.arguments, report(machine=row.shown), f"arguments {row.arguments!r}")


def case_file_and_pipe(p, b):
    p.install("quick")
    on_file = p.launch(quoted(b.exe), "file")
    on_pipe = p.launch(quoted(b.exe), "pipe")
    check_equal(on_file, (report(), b"", 0), "standard output to a file")
    check_equal(on_pipe, on_file, "standard output to a pipe")


def case_console(p, b):
    """The stop prompt is on the console while the stop request waits: the
    service answers the stop only once this test has seen the prompt there,
    and after 20 s without refuses it and runs on, so that the start is
    refused: the whole report shows that the prompt came first, on a machine
    of any speed."""
    seen = os.path.join(p.path, "drive_c", "answer-stop")
    if os.path.exists(seen):
        os.remove(seen)
    p.install("slow-control")

    def on_output(shown):
        if not os.path.exists(seen) and b"Stopping Service..." in undo_terminal(shown):
            open(seen, "w").close()

    try:
        chunks, code = run_on_terminal(p, b.exe, on_output=on_output)
    finally:
        if os.path.exists(seen):
            os.remove(seen)
    check_equal(code, 0, "exit code")
    screen = undo_terminal(b"".join(data for _, data in chunks))
    # The console draws no blanks at the end of a line.
    expected = re.sub(rb" +\r\n", b"\r\n", report())
    check_equal(re.sub(rb" +\r\n", b"\r\n", screen), expected, "text on the console")
    shown = b""
    prompt_in = answer_in = None
    for index, (_, data) in enumerate(chunks):
        shown += data
        plain = undo_terminal(shown)
        if prompt_in is None and b"Stopping Service..." in plain:
            prompt_in = index
        if answer_in is None and re.search(rb"Stopping Service\.\.\. ?True", plain):
            answer_in = index
    check(prompt_in is not None and answer_in is not None and prompt_in < answer_in,
          f"the stop prompt was shown in output {prompt_in}, its answer in {answer_in}")


# The 64-bit binutils read PE32 and PE32+ alike, as the package checks do.
OBJDUMP = "x86_64-w64-mingw32-objdump"
NM = "x86_64-w64-mingw32-nm"


def code_section(exe):
    """The exe's image base, and where its .text section starts and ends."""
    headers = run([OBJDUMP, "-h", "-p", exe], f"objdump {os.path.basename(exe)}").stdout.decode()
    base = re.search(r"^ImageBase\s+([0-9a-f]+)$", headers, re.M)
    text = re.search(r"^\s*\d+\s+\.text\s+([0-9a-f]+)\s+([0-9a-f]+)\s", headers, re.M)
    check(base and text, f"{exe}: no image base or .text section in\n{headers}")
    text_start = int(text.group(2), 16)
    return int(base.group(1), 16), text_start, text_start + int(text.group(1), 16)


def function_at(exe, address):
    """The symbol of the program's code that holds the address, from nm."""
    listing = run([NM, "--defined-only", "-n", exe], f"nm {os.path.basename(exe)}").stdout.decode()
    holder = None
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "Tt":
            if int(fields[0], 16) > address:
                break
            holder = fields[2]
    return holder


def last_resort_pattern(b, name, module, message, offset=rb"[0-9A-F]{%d}"):
    """The last-resort report on standard error as a pattern: the class
    name, the module's file name (bytes), the offset (its pattern, as wide
    as the build's pointers), the message's pattern, and the empty line."""
    return (rb"Exception " + name + rb" in module " + re.escape(module) + rb" at " + offset % b.digits + rb"\.\r\n" +
            message + rb"\r\n\r\n")


def no_usable_output_report(b, module):
    return re.compile(last_resort_pattern(b, b"EInOutError", module, rb"I/O error 105\.", rb"([0-9A-F]{%d})") +
                      rb"\Z")


class NoUsableOutput(typing.NamedTuple):
    """Standard output unusable (how: an invalid handle, or none), for the
    tool or a test variant of it (tool, svcrestart_probe_NAME; "" for the
    product): the report goes to standard error."""
    name: str
    how: str
    tool: str = ""


NO_USABLE_OUTPUT = [
    NoUsableOutput("invalid", "invalid"),
    NoUsableOutput("null", "null"),
    # A probe that reaches no stop is the tool unstripped: its symbols tell
    # which function the offset names.
    NoUsableOutput("invalid_unstripped", "invalid", "svcrestart_probe_read_nil"),
    NoUsableOutput("null_unstripped", "null", "svcrestart_probe_read_nil"),
    # The heap refuses every release once the report has found the module's
    # name: the report still goes out, exit code 1.
    NoUsableOutput("heap_refuses_release", "invalid", "svcrestart_probe_heap_refuses_release"),
]


def check_no_usable_output(p, b, row):
    p.install("quick")
    exe = b.tool(row.tool) if row.tool else b.exe
    out, err, code = p.launch(quoted(exe), row.how)
    check_equal(out, b"", "standard output")
    match = no_usable_output_report(b, os.path.basename(exe).encode()).match(err)
    check(match, f"report on standard error: {err!r}")
    check_equal(code, 1, "exit code")
    # The offset is the distance from the module's base: in the program's
    # own code, it lies inside the .text section.
    offset = int(match.group(1), 16)
    base, text_start, text_end = code_section(exe)
    check(text_start <= base + offset < text_end,
          f"offset {offset:#x} outside the code section {text_start - base:#x}-{text_end - base:#x}")
    if row.tool:
        # Raised by the check that follows the catch-all's own line.
        holder = function_at(exe, base + offset)
        check(holder is not None and "CheckIoError" in holder,
              f"offset {offset:#x} lies in {holder}, not in CheckIoError")


AT_STOP = line1() + b"True\r\n" + LINE2 + b"True\r\nStopping Service... "
AT_START = AT_STOP + b"True\r\nStarting Service... "
CLEANUP = b"cleanup ran\r\n"
# On the 32-bit build under qemu, the catch-all's line for an access violation
# is the emulator's; the 64-bit twin of the row checks the exact text.
EMULATED_ACCESS_VIOLATION = rb"EExternalException: External exception C000001D\r\n"

# The last-resort reports that a row expects on standard error, as patterns
# made from the build and the probe's name: of the access violation that
# the probe makes, and of a stack overflow.
def last_resort_report(b, probe):
    module = f"svcrestart_probe_{probe}.exe".encode()
    if b.emulated_access_violation:
        return last_resort_pattern(b, b"EExternalException", module, rb"External exception C000001D\.")
    return last_resort_pattern(b, b"EAccessViolation", module, rb"Access violation at address [0-9A-F]{%d} in module '"
                               % b.digits + re.escape(module) + rb"'\. Read of address 0{%d}\." % b.digits)


def last_resort_overflow(b, probe):
    return last_resort_pattern(b, b"EStackOverflow", f"svcrestart_probe_{probe}.exe".encode(), rb"Stack overflow\.")


class Probe(typing.NamedTuple):
    """A test variant of the tool (svcrestart_probe_NAME): its report up to
    the catch-all's line, that line as a pattern, whether an emulated access
    violation stands for it on i686, standard error, the exit code, and
    whether it sends the real stop request and faults before the start, so
    that the start is checked to be sent all the same."""
    name: str
    before: bytes
    line: bytes
    emulated: bool
    err: typing.Union[bytes, typing.Callable]
    code: int = 0
    restarts: bool = False
    # The builds it runs on, when not both.
    builds: typing.Tuple[str, ...] = ()


# In the patterns, HEX stands for an address's digits, NIL for address 0,
# AT10 for address 0x10 and TARGET for 0x12345678, as wide as the build's
# pointers.
PROBES = [
    Probe("read_nil", AT_STOP,
     rb"EAccessViolation: Access violation at address HEX in module "
     rb"'svcrestart_probe_read_nil\.exe'\. Read of address NIL\r\n", True, b""),
    # The same at the first instruction of the range that a cleanup's entry
    # covers: the cleanup runs before the catch-all's line.
    Probe("fault_at_range_edge", AT_STOP,
     rb"EAccessViolation: Access violation at address HEX in module "
     rb"'svcrestart_probe_fault_at_range_edge\.exe'\. Read of address NIL\r\n", True, CLEANUP),
    # A raise inside a system DLL routine.
    Probe("raise", AT_START, rb"EExternalException: External exception E0414243\r\n", False, b""),
    # An access violation raised inside a system DLL routine, which the 32-bit
    # build gets as it is: both addresses read digit by digit, as wide as the
    # build's pointers (TARGET: 0x12345678).
    Probe("raise_access_violation", AT_START,
     rb"EAccessViolation: Access violation at address HEX in module '[^'\\]+\.dll'\. Write of address TARGET\r\n",
     False, b""),
    # A noncontinuable raise inside a system DLL routine, after the real stop.
    Probe("raise_noncontinuable", AT_STOP, rb"EExternalException: External exception E0414243\r\n", False, b"",
          restarts=True),
    # Another thread's fault inside the stop request is left to the system,
    # which ends the process only once the run has sent its start: the run's
    # report whole, the service restarted.
    Probe("other_thread_fault", AT_START, rb"True\r\n", False, b"", restarts=True),
    Probe("out_of_memory", AT_STOP, rb"EOutOfMemory: Out of memory\r\n", False, b""),
    # A fault inside a system DLL routine, taken by the program's own caller:
    # the registers that a callee preserves come back as they were.
    Probe("kept_registers", AT_START, rb"False\r\n", False, b"registers kept\r\n"),
    # The same after a stack overflow in the program's own code, in a
    # function that saves and changes them, caught by its caller, on the
    # product's build (the 64-bit build ends a catch at the overflow's depth
    # in its last-resort report).
    Probe("overflow_kept_registers", AT_START, rb"False\r\n", False, b"registers kept\r\n", builds=("i686",)),
    # A fault in a cleanup while a failure travels: nothing on the catch-all's
    # line, the last-resort report on standard error (last_resort_report:
    # the report of the fault that the probe's name and the build give),
    # exit code 1.
    Probe("fault_in_cleanup", AT_STOP, rb"", False, last_resort_report, 1),
    # An overflow in a cleanup while a failure travels, where every write to
    # a file first uses 24 KiB of the stack, more than is left below the
    # overflow: its report is written all the same.
    Probe("deep_report_write", AT_STOP, rb"", False, last_resort_overflow, 1),
    # Both heaps refuse everything from the stop's return to the start
    # request: the failure is raised with no storage at all, the start sent.
    Probe("no_storage", AT_STOP, rb"EOutOfMemory: Out of memory\r\n", False, b"start request sent\r\n",
          restarts=True),
    # An access violation inside a system DLL routine: the long form, naming
    # the DLL; the probe's own cleanup runs before the catch-all's line.
    Probe("memcpy_nil", AT_STOP,
     rb"EAccessViolation: Access violation at address HEX in module 'msvcrt\.dll'\. "
     rb"Write of address NIL\r\n", True, CLEANUP),
    # A call to where nothing is committed: the short form; an execute fault
    # is no read.
    Probe("call_nowhere", AT_STOP, rb"EAccessViolation: Access violation at address AT10\. Write of address AT10\r\n",
     True, CLEANUP),
    # The stop request through the program's import to where a freed hook
    # was: the short form; the start request, through its own, is sent.
    Probe("call_through_import", AT_STOP, rb"EAccessViolation: Access violation at address HEX\. Write of address HEX\r\n",
     True, b"start request sent\r\n"),
    # A jump to 0x10 that ends a routine whose frame is gone: the short form.
    Probe("jump_nowhere", AT_STOP, rb"EAccessViolation: Access violation at address AT10\. Write of address AT10\r\n",
     True, b""),
    Probe("recursion", AT_STOP, rb"EStackOverflow: Stack overflow\r\n", False, b""),
    # The same in a function with a cleanup, after the real stop.
    Probe("recursion_with_cleanup", AT_STOP, rb"EStackOverflow: Stack overflow\r\n", False, b"", restarts=True),
    # An overflow thousands of another module's frames deep, after the stop.
    Probe("foreign_recursion", AT_STOP, rb"EStackOverflow: Stack overflow\r\n", False, b"", restarts=True),
    # An overflow on the call of a frameless routine (i686: an assembly
    # routine with its call-frame information), the first write below a
    # page: raised from its caller, at the catch-all.
    Probe("frameless_overflow", AT_STOP, rb"EStackOverflow: Stack overflow\r\n", False, b""),
    # An overflow on the push of ebx in a routine with a cleanup (i686: an
    # assembly routine with its exception table), past its frame pointer's
    # set-up: raised from its caller, every frame's cleanup run on the way to
    # the catch-all.
    Probe("cleanup_frame_overflow", AT_STOP, rb"EStackOverflow: Stack overflow\r\n", False, b"cleanups ran\r\n",
          restarts=True),
    # The code of a Ctrl+C exit, raised inside a system DLL routine: the text
    # pending in the channel goes out before the catch-all's line.
    Probe("control_c", AT_START, rb"EControlC: Control-C hit\r\n", False, b""),
    # The write-out of the full buffer (the stop's outcome) faults once; the
    # catch-all's line follows the 128 bytes, which the next write-out takes.
    Probe("stop_outcome", AT_STOP + b"True\r\nStart",
     rb"EAccessViolation: Access violation at address HEX in module "
     rb"'svcrestart_probe_stop_outcome\.exe'\. Read of address NIL\r\n", True, b"", restarts=True),
]


def probe_pattern(b, line, emulated):
    if emulated and b.emulated_access_violation:
        return EMULATED_ACCESS_VIOLATION
    return (line.replace(b"HEX", b"[0-9A-F]{%d}" % b.digits).replace(b"NIL", b"0{%d}" % b.digits)
            .replace(b"TARGET", b"0" * (b.digits - 8) + b"12345678")
            .replace(b"AT10", b"0{%d}10" % (b.digits - 2)))


def check_fault_probe(p, b, row):
    """One probe: its test variant of the tool run against a service of its
    own, installed and running (a probe that replaces the start request
    leaves it stopped)."""
    probe = row.name
    exe = b.tool(f"svcrestart_probe_{probe}")
    p.install("quick")
    _, pid_before = p.state()
    started = time.time()
    out, err, code = p.launch(quoted(exe))
    took = time.time() - started
    problems = Problems()
    if row.restarts:
        try:
            check_restarted(p, pid_before, probe)
        except Failure as failure:
            problems.add(str(failure))
    problems.expect(out.startswith(row.before) and
                    re.fullmatch(probe_pattern(b, row.line, row.emulated), out[len(row.before):]),
                    f"standard output {out!r}")
    if callable(row.err):
        expected_err = row.err(b, probe)
        err_matches = re.fullmatch(expected_err, err) is not None
    else:
        expected_err = row.err
        err_matches = err == expected_err
    problems.expect(err_matches and code == row.code,
                    f"standard error and exit code {(err, code)!r}, not {(expected_err, row.code)!r}")
    problems.check(f"({took:.1f} s):\n", joiner="\n")


class LateStop(typing.NamedTuple):
    """A stop request that returns late, while a thread that the tool did not
    start has faulted and waits: short of the wait's bound of a minute the
    run goes on to its start request; past it the fault ends the process,
    with the fault's exit code, the service left stopped. Each row has a
    prefix of its own: a row waits a minute."""
    name: str
    probe: str
    past_bound: bool
    prefix: int


LATE_STOPS = [
    # The request returns 56 s after the thread started.
    LateStop("near_the_bound", "svcrestart_probe_other_thread_late_stop", False, 3),
    # It would return after 80 s.
    LateStop("past_the_bound", "svcrestart_probe_other_thread_past_bound", True, 4),
]
WAIT_BOUND_SECONDS = 60
AE_DEBUG = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug"


def check_late_stop(p, b, row):
    if row.past_bound:
        # The system's handling of the fault starts a debugger, which under
        # qemu and load takes up to 20 s to end the process (Wine's debugger
        # writes a report on standard output first). With one that cannot be
        # started, Wine ends the process at once, as Windows' error reporting
        # does when it is set to show nothing: the end shows the bound.
        for view in ("/reg:64", "/reg:32"):
            p.wine("reg", "add", AE_DEBUG, "/v", "Debugger", "/d", "no-such-debugger.exe", "/f", view,
                   what=f"reg add AeDebug {view}")
    p.install("quick")
    _, before = p.state()
    started = time.time()
    out, err, code = p.launch(quoted(b.tool(row.probe)), timeout=120)
    took = time.time() - started
    print(f"{row.probe}: ended after {took:.1f} s, exit code {code:#x}")
    if not row.past_bound:
        check_equal((out, err, code), (AT_START + b"True\r\n", b"", 0),
                    f"after {took:.1f} s: standard output, standard error and exit code")
        check_restarted(p, before, row.probe)
        return
    # The fault's code: an access violation, or what the emulator makes of it;
    # the text the run still held is lost with the process.
    fault = 0xC000001D if b.emulated_access_violation else 0xC0000005
    check_equal((out, err, code), (b"", b"", fault), f"after {took:.1f} s: standard output, standard error and exit code")
    # Not before the bound, and well before the request returns (80 s).
    check(WAIT_BOUND_SECONDS <= took < WAIT_BOUND_SECONDS + 10, f"the process ended {took:.1f} s after its start")
    state, _ = p.state()
    check(state == "STOPPED", f"the service is {state}, not left stopped")


def check_restarted_without_report(p, b, how, out_dir=None):
    """Standard output refuses every write: the full buffer fails inside the
    start prompt, the start is sent all the same, and the catch-all's line is
    lost at the end with nothing on standard error and exit code 0."""
    p.install("quick")
    _, before = p.state()
    out, err, code = p.launch(quoted(b.exe), how, out_dir=out_dir)
    check_equal((out, err, code), (b"", b"", 0), f"{how}: standard output, standard error and exit code")
    check_restarted(p, before, how)


def case_reader_gone(p, b):
    check_restarted_without_report(p, b, "broken-pipe")


def case_read_only(p, b):
    check_restarted_without_report(p, b, "read-only")


def case_full_disk(p, b):
    mount = tempfile.mkdtemp(prefix="svcrestart-full-")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount], capture_output=True)
    try:
        check(mounted.returncode == 0,
              f"a full file system needs a tmpfs mount, as root: {mounted.stderr.decode(errors='replace').strip()}")
        subprocess.run(["dd", "if=/dev/zero", f"of={mount}/filler", "bs=4k"], capture_output=True)
        check(shutil.disk_usage(mount).free == 0, "the tmpfs is full")
        check_restarted_without_report(p, b, "file", out_dir=mount)
    finally:
        if mounted.returncode == 0:
            subprocess.run(["umount", mount], capture_output=True)
        os.rmdir(mount)


def instruction_before(exe, address):
    """The instruction that ends where address begins, in the function that
    holds it, as objdump shows it."""
    function = function_at(exe, address)
    listing = run([OBJDUMP, "-d", "--no-show-raw-insn", f"--disassemble={function}", exe],
                  f"objdump {os.path.basename(exe)}").stdout.decode()
    before = None
    for line in listing.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(.*)$", line)
        if match:
            if int(match.group(1), 16) == address:
                return before
            before = match.group(2)
    return None


def case_startup_storage(p, b):
    """The heap gives nothing from the first request on: start-up's first
    storage cannot be had while failure handling is not in place yet. The
    line names where the storage was asked for: right after a call of the
    storage routine."""
    exe = b.tool("svcrestart_probe_startup_storage")
    out, err, code = p.launch(quoted(exe))
    check_equal((err, code), (b"", 203), "standard error and exit code")
    line = run_error_line(b, 203).fullmatch(out)
    check(line, f"standard output {out!r}")
    address = int(line.group(1), 16)
    # Wine loads the image at its preferred base: the address is the section's.
    _, text_start, text_end = code_section(exe)
    check(text_start <= address < text_end,
          f"address {address:#x} outside the code section {text_start:#x} to {text_end:#x}")
    before = instruction_before(exe, address)
    check(before is not None and re.match(r"call\s.*<_+Z6GetMem", before),
          f"the instruction before {address:#x} is {before!r}, not a call of GetMem")


def case_control_c_at_start(p, b):
    """The code of a Ctrl+C exit raised during start-up: the run-time error
    line of the fault table's number for it."""
    out, err, code = p.launch(quoted(b.tool("svcrestart_probe_control_c_at_start")))
    check(run_error_line(b, 217).fullmatch(out), f"standard output {out!r}")
    check_equal((err, code), (b"", 217), "standard error and exit code")


def case_foreign_record(p, b):
    """A fault inside another module's routine that has registered a handler
    in its own frame: the catch-all's line, and on 32-bit the thread's
    handler chain at the end is the one from before the call. A second fault
    at the end, after failure handling is gone, gets its run-time error line."""
    p.install("quick")
    out, err, code = p.launch(quoted(b.tool("svcrestart_probe_foreign_record")))
    line = probe_pattern(b, rb"EAccessViolation: Access violation at address HEX in module "
                         rb"'foreign_routine\.dll'\. Write of address NIL\r\n", True)
    # The second fault lies in the program's own code.
    number = 255 if b.emulated_access_violation else 216
    second = run_error_line(b, number).pattern
    check(out.startswith(AT_STOP) and re.fullmatch(line + second, out[len(AT_STOP):]),
          f"standard output {out!r}")
    check_equal(code, number, "exit code")
    if b.name == "i686":
        chain = re.fullmatch(rb"handler chain ([0-9A-F]{8}) before the call, ([0-9A-F]{8}) at the end\r\n", err)
        check(chain and chain.group(1) == chain.group(2) != b"FFFFFFFF", f"standard error {err!r}")
    else:
        check_equal(err, b"", "standard error")


SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
# What Windows' own dispatch of the overflow may need beyond Wine's.
STACK_MARGIN = 8 * 1024


def stack_guarantee(b):
    """The stack that the build asks Windows to keep after an overflow."""
    source = "program_frame_win32.cc" if b.name == "i686" else "program_frame_win64.cc"
    with open(os.path.join(SOURCE_DIR, "runtime", source)) as f:
        return int(re.search(r"kStackKeptForFaults = (\d+) \* 1024;", f.read()).group(1)) * 1024


class StackUse(typing.NamedTuple):
    """A probe that overflows its stack: its standard output, and whether
    the last resort reports it (an overflow in a cleanup while a failure
    travels; exit code 1) or the catch-all does (exit code 0)."""
    name: str
    probe: str
    out: bytes
    last_resort: bool


STACK_USE = [
    StackUse("at_the_catch_all", "svcrestart_probe_stack_use", AT_STOP + b"EStackOverflow: Stack overflow\r\n",
             False),
    StackUse("in_a_cleanup", "svcrestart_probe_stack_use_in_cleanup", AT_STOP, True),
]


def check_stack_use(p, b, row):
    """A stack overflow, reported at the catch-all or by the last resort; the
    path from the overflow writes less of the stack below it than the build
    asks Windows to keep, by a margin."""
    p.install("quick")
    guarantee = stack_guarantee(b)
    report = (last_resort_pattern(b, b"EStackOverflow", f"{row.probe}.exe".encode(), rb"Stack overflow\.")
              if row.last_resort else b"")
    out, err, code = p.launch(quoted(b.tool(row.probe)))
    check_equal((out, code), (row.out, 1 if row.last_resort else 0), "standard output and exit code")
    measured = re.fullmatch(report + rb"stack kept (\d+), written below the deepest frame (\d+)\r\n", err)
    check(measured, f"standard error {err!r}")
    kept, used = int(measured.group(1)), int(measured.group(2))
    check_equal(kept, guarantee, "the stack the thread asked Windows to keep")
    print(f"{row.probe}: {used} bytes of the stack below the overflow, {guarantee} kept")
    check(used + STACK_MARGIN <= guarantee,
          f"{used} bytes written below the overflow, within {STACK_MARGIN} of the {guarantee} that the build asks "
          "Windows to keep")


def case_exception_storage(p, b):
    out, err, code = p.launch(quoted(b.tool("exception_storage_check")))
    checks = [b"heap: every raise taken, every block given back", b"no heap: three failures in flight at once",
              b"no heap: each reserve slot back in the reserve, none handed to HeapFree",
              b"no heap: three distinct areas, headers zeroed"]
    expected = b"".join(c + b": passed\r\n" for c in checks)
    check(out.startswith(expected), f"standard output {out!r}")
    # The fourth failure in flight finds neither heap nor reserve.
    check(run_error_line(b, 203).fullmatch(out[len(expected):]),
          f"the run-time error line: {out[len(expected):]!r}")
    check_equal((err, code), (b"", 203), "standard error and exit code")


class SystemCase(typing.NamedTuple):
    """A case, run on each build in that build's prefix of the number given.
    Each build's cases run in four prefixes, each with a service of its
    own, so that they run side by side: one after the other, a build's
    cases were the longest path of the test run. A case with rows is one
    test a row, system.NAME.ROW.BUILD, whose run is given the row; a row
    with a prefix of its own (its field prefix) runs there."""
    name: str
    run: typing.Callable
    prefix: int = 1
    rows: typing.Sequence = ()
    # For CTest: a longer case starts earlier.
    cost: int = 950


CASES = [
    SystemCase("running", case_running),
    SystemCase("stopped", case_stopped),
    SystemCase("still_stopping", case_still_stopping),
    SystemCase("no_stop_control", case_no_stop_control),
    SystemCase("no_such_service", case_no_such_service),
    SystemCase("launch_bound", case_launch_bound),
    SystemCase("command_lines", check_command_line, 1, COMMAND_LINES),
    SystemCase("file_and_pipe", case_file_and_pipe, 2),
    SystemCase("console", case_console, 2),
    SystemCase("no_usable_output", check_no_usable_output, 2, NO_USABLE_OUTPUT),
    SystemCase("reader_gone", case_reader_gone, 2),
    SystemCase("read_only", case_read_only, 2),
    SystemCase("full_disk", case_full_disk, 2),
    SystemCase("fault_probes", check_fault_probe, 2, PROBES),
    # Its rows name prefixes of their own.
    SystemCase("late_stop", check_late_stop, 3, LATE_STOPS, cost=3000),
    SystemCase("exception_storage", case_exception_storage, 2),
    SystemCase("foreign_record", case_foreign_record, 2),
    SystemCase("stack_use", check_stack_use, 2, STACK_USE),
    SystemCase("startup_storage", case_startup_storage, 2),
    SystemCase("control_c_at_start", case_control_c_at_start, 2),
]


def suite_cases():
    cases = []
    for build in BUILDS:
        for case in CASES:
            prefixes = (f"{build}.{case.prefix}",)
            if not case.rows:
                cases.append(suite.Case(f"system.{case.name}.{build}",
                                        lambda p, case=case, build=build: case.run(p, Build(build)), prefixes,
                                        case.cost))
            for row in case.rows:
                if getattr(row, "builds", ()) and build not in row.builds:
                    continue
                row_prefixes = (f"{build}.{row.prefix}",) if hasattr(row, "prefix") else prefixes
                cases.append(suite.Case(f"system.{case.name}.{row.name}.{build}",
                                        lambda p, case=case, build=build, row=row: case.run(p, Build(build), row),
                                        row_prefixes, case.cost))
    return cases


if __name__ == "__main__":
    sys.exit(suite.main(sys.argv, suite_cases(), __doc__))
