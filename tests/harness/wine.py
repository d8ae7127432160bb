"""Wine for the tests, the benchmark and the demonstration: throwaway
prefixes with the Service Control Manager warm, the test service, programs
started with an exact command line and chosen standard handles, and the
terminal. Each quirk of Wine is handled here, in one place.

A prefix named "template" is made without a server, to be copied: every
other prefix recorded under the same STATE_DIR is a copy of it while it is
there.

Paths come from the environment: SVCTOOL, TEST_SERVICE and STATE_DIR.
"""

import hashlib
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
# Wine's .NET and HTML engines, which nothing here uses, are not set up in a
# new prefix, and no desktop menu entries are made.
DLL_OVERRIDES = "mscoree,mshtml,winemenubuilder.exe="
WINESERVER = "/usr/bin/wineserver"
SERVICE = "Corvane Deployment Agent"

SVCTOOL = os.environ.get("SVCTOOL", "")
TEST_SERVICE = os.environ.get("TEST_SERVICE", "")
STATE_DIR = os.environ.get("STATE_DIR", tempfile.gettempdir())


# Every run of a Windows program is bounded by this, on both builds: a hang
# shows as a failure within seconds, not minutes.
RUN_SECONDS = 30


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


def shown(output):
    if isinstance(output, bytes):
        output = output.decode("utf-8", errors="replace")
    return (output or "").strip() or "(nothing)"


def run(argv, what=None, timeout=RUN_SECONDS, check=True, **options):
    """subprocess.run that fails with a Failure naming the step, its exit
    code and both outputs: never a traceback of its own."""
    what = what or " ".join(os.path.basename(str(a)) if i == 0 else str(a) for i, a in enumerate(argv))
    options.setdefault("stdin", subprocess.DEVNULL)
    if "stdout" not in options and "stderr" not in options:
        options["capture_output"] = True
    try:
        result = subprocess.run(argv, timeout=timeout, **options)
    except subprocess.TimeoutExpired as expired:
        raise Failure(f"{what}: no end within {timeout} s; standard output {shown(expired.stdout)}; "
                      f"standard error {shown(expired.stderr)}") from None
    except OSError as error:
        raise Failure(f"{what}: could not be started: {error}") from None
    if check and result.returncode != 0:
        raise Failure(f"{what}: exit code {result.returncode:#x}; standard output {shown(result.stdout)}; "
                      f"standard error {shown(result.stderr)}")
    return result


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# The folders of Wine's own programs and libraries in a prefix: over a GiB,
# which Wine only reads.
SHARED_IN_PREFIX = ("drive_c/windows/system32", "drive_c/windows/syswow64")


def copy_prefix(template, path, **quiet):
    """Copies a prefix, its libraries as hard links to the template's: a
    dozen prefixes of a test run then take a dozen times less of the disk
    and the page cache, and are made in a fraction of the time. Every
    other file is a copy of its own, for Wine to write."""
    run(["cp", "-a", "--link", template, path], "copying the template prefix", timeout=120, **quiet)
    shared = {os.path.join(path, folder) for folder in SHARED_IN_PREFIX}
    for folder, folders, files in os.walk(path):
        folders[:] = [name for name in folders if os.path.join(folder, name) not in shared]
        for name in files:
            linked = os.path.join(folder, name)
            if os.path.islink(linked):
                continue
            own = linked + ".copy"
            shutil.copy2(os.path.join(template, os.path.relpath(linked, path)), own)
            os.replace(own, linked)


def made_prefix():
    """Where a prefix that wineboot made, before any program ran in it, is
    kept for this machine's Wine: a fresh prefix is a copy of it, made in a
    second where wineboot takes half a minute. Kept apart for each version
    of Wine and each way of making it."""
    version = subprocess.run([WINE64, "--version"], capture_output=True, text=True).stdout.strip()
    how = hashlib.sha256(f"{version} wineboot -i {DLL_OVERRIDES}".encode()).hexdigest()[:16]
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "svcrestart", f"wine-prefix-{how}")


def keep_made_prefix(path, made, **quiet):
    """Keeps a copy of the prefix just made, put in place whole or not at all;
    nothing when the cache cannot be written, or another run has kept one
    meanwhile."""
    try:
        os.makedirs(os.path.dirname(made), exist_ok=True)
        part = tempfile.mkdtemp(prefix=os.path.basename(made) + ".", dir=os.path.dirname(made))
    except OSError:
        return
    try:
        run(["cp", "-a", path, os.path.join(part, "pfx")], "keeping the prefix that wineboot made", timeout=120,
            **quiet)
        os.rename(os.path.join(part, "pfx"), made)
    except (OSError, Failure):
        pass
    finally:
        shutil.rmtree(part, ignore_errors=True)


# How long the SCM waits for a service's answer to a control, in ms: 30 s,
# Windows' default, where Wine's is 10 s. A caller ended by its time bound
# while a service holds its answer (the test service's hold-control mode)
# then needs only a bound longer than the caller takes to send its control,
# not one shorter than Wine's wait as well.
SERVICES_PIPE_TIMEOUT_MS = 30000


def wait_for_services_as_windows(path):
    """Sets the SCM's wait in the prefix's registry file, which Wine reads
    when its server starts: Windows keeps ServicesPipeTimeout as a number,
    Wine 8 takes it only as a string of digits."""
    registry = os.path.join(path, "system.reg")
    with open(registry, encoding="latin-1") as f:
        text = f.read()
    if '"ServicesPipeTimeout"' in text:
        return
    with open(registry, "a", encoding="latin-1") as f:
        f.write("\n[System\\\\CurrentControlSet\\\\Control] 1797508801\n"
                f'"ServicesPipeTimeout"="{SERVICES_PIPE_TIMEOUT_MS}"\n')


def not_started(result):
    """Under load, Wine now and then fails to start a program at all: exit
    code 1 and not a byte on either output (its own messages are off). The
    test's helpers say what failed on every failure of their own, so such a
    result of theirs is one that never ran."""
    return result.returncode == 1 and not result.stdout and not result.stderr


class Prefix:
    """A Wine prefix recorded under STATE_DIR by name."""

    TEMPLATE = "template"


    def __init__(self, name):
        self.name = name
        self.record = os.path.join(STATE_DIR, f"prefix-{name}")
        self.path = None
        if os.path.exists(self.record):
            with open(self.record) as f:
                self.path = f.read().strip()

    def env(self, **more):
        env = dict(os.environ, **more)
        env["WINEPREFIX"] = self.path
        env["WINEDEBUG"] = "-all"
        env["WINEDLLOVERRIDES"] = DLL_OVERRIDES
        env.pop("DISPLAY", None)
        return env

    def powershell_env(self):
        """For PowerShell run as on this prefix's host: it rewrites a start-up
        profile in its cache folder as it ends, and one started meanwhile in
        another prefix reads that file; read half-written, it ends PowerShell
        with an unhandled exception before any script runs. Each host keeps
        its own, as each Windows host does."""
        return self.env(XDG_CACHE_HOME=os.path.join(os.path.dirname(self.path), "cache"))

    def create(self):
        """Makes the prefix: a copy of the template when one is there (a
        second's work, where wineboot takes half a minute), else with
        wineboot. Its server and SCM are then kept warm for the runs to come;
        the template itself is left without a server, to be copied."""
        is_template = self.name == self.TEMPLATE
        template = None if is_template else Prefix(self.TEMPLATE)
        if template is not None and not (template.path and os.path.isdir(template.path)):
            template = None
        if self.path:
            self.remove()  # left over from a run that crashed
        os.makedirs(STATE_DIR, exist_ok=True)
        self.path = os.path.join(tempfile.mkdtemp(prefix="svcrestart-wine-"), "pfx")
        with open(self.record, "w") as f:
            f.write(self.path)
        # The server and the prefix's own processes outlive this one: they
        # must not hold the test runner's output pipes open. Their outputs go
        # to a file that is shown when a step fails.
        with tempfile.TemporaryFile() as log:
            quiet = dict(stdout=log, stderr=subprocess.STDOUT)
            try:
                if template is not None:
                    copy_prefix(template.path, self.path, **quiet)
                else:
                    self.make_with_wineboot(**quiet)
                if not is_template:
                    wait_for_services_as_windows(self.path)
                    # Keeps the server, and the SCM with it, warm between the runs.
                    run([WINESERVER, "-p"], "starting the lasting server", env=self.env(), **quiet)
                    # The first program starts the SCM and the other system
                    # processes, which inherit its handles: not the pipes that
                    # the cases read.
                    run([WINE64, SVCTOOL, "query"], "starting the SCM (svctool query)", env=self.env(),
                        timeout=120, **quiet)
            except Failure as failure:
                log.seek(0)
                raise Failure(f"{failure}\n  what the prefix's programs wrote: "
                              f"{shown(log.read()[-4000:])}") from None

    def make_with_wineboot(self, **quiet):
        """The prefix as wineboot makes it: a copy of the one it made before
        on this machine, or made now and kept."""
        made = made_prefix()
        if os.path.isdir(made):
            run(["cp", "-a", made, self.path], "copying the prefix that wineboot made before", timeout=120,
                **quiet)
            return
        os.makedirs(self.path)
        run([WINE64, "wineboot", "-i"], "making the prefix (wineboot -i)", env=self.env(), timeout=120, **quiet)
        # A server kept alive across wineboot's set-up ends up with two SCMs
        # on one pipe, each with its own services: let that one end.
        run([WINESERVER, "-w"], "waiting for wineboot's server", env=self.env(), timeout=120, **quiet)
        keep_made_prefix(self.path, made, **quiet)

    def shared_files_written(self):
        """The files of the template's libraries that were written after it
        was made: written through a prefix's hard link, they would be every
        prefix's."""
        made = os.path.getmtime(os.path.join(self.path, "system.reg"))
        written = []
        for folder in SHARED_IN_PREFIX:
            for top, _, files in os.walk(os.path.join(self.path, folder)):
                written += [os.path.join(top, name) for name in files
                            if os.lstat(os.path.join(top, name)).st_mtime > made]
        return written

    def remove(self):
        if self.path and os.path.isdir(self.path):
            # A server that is gone already is no failure here.
            run([WINESERVER, "-k"], env=self.env(), check=False)
            run([WINESERVER, "-w"], env=self.env(), check=False, timeout=60)
            shutil.rmtree(os.path.dirname(self.path), ignore_errors=True)
        if os.path.exists(self.record):
            os.remove(self.record)
        self.path = None

    def wine(self, *args, what=None, timeout=RUN_SECONDS, check=True, env=None, **options):
        """A program under Wine in this prefix, with the variables env added."""
        return run([WINE64, *args], what, env=self.env(**(env or {})), timeout=timeout, check=check, **options)

    def run_svctool(self, *args, what, timeout=RUN_SECONDS, **options):
        """The helper under Wine, started once more when Wine did not start
        it (not_started); any other failure stands, and the caller checks it."""
        for attempt in range(2):
            result = self.wine(SVCTOOL, *args, what=what, timeout=timeout, check=False, **options)
            if not not_started(result):
                break
        return result

    def svctool(self, *args, timeout=RUN_SECONDS):
        what = f"svctool {' '.join(args)}"
        result = self.run_svctool(*args, what=what, timeout=timeout)
        if result.returncode != 0:
            raise Failure(f"{what}: exit code {result.returncode:#x}; standard output {shown(result.stdout)}; "
                          f"standard error {shown(result.stderr)}")
        return result.stdout.decode()

    def install(self, mode, start=True):
        self.svctool("install", winpath(TEST_SERVICE), mode)
        if start:
            self.svctool("start")

    def state(self):
        name, pid = self.svctool("query").split()
        return name, int(pid)

    def wait_state(self, want, seconds=15):
        """Waits for the service to be in the state named, at most the
        seconds given; gives the state it saw last and its process."""
        name, pid = self.svctool("wait", want, str(seconds), timeout=seconds + RUN_SECONDS).split()
        return name, int(pid)

    def system_text(self, code):
        """FormatMessageW's text inside the prefix, trimmed at its end as the tool trims it."""
        text = self.svctool("message", str(code))
        while text and (ord(text[-1]) < 0x21 or text[-1] == "."):
            text = text[:-1]
        return text.encode("ascii")

    def launch(self, command_line, how="file", timeout=RUN_SECONDS, out_dir=None, cwd=None, env=None):
        """Starts a command line exactly as given, in the folder cwd and with
        the variables env added when given; gives (stdout, stderr, exit
        code). The standard output file lies in out_dir when one is given."""
        work = tempfile.mkdtemp(prefix="svcrestart-run-")
        try:
            paths = {n: os.path.join(work, n) for n in ("cmd", "out", "err")}
            if out_dir:
                paths["out"] = os.path.join(out_dir, "out")
            with open(paths["cmd"], "wb") as f:
                f.write(command_line.encode("utf-8"))
            result = self.run_svctool("launch", how, winpath(paths["cmd"]), winpath(paths["out"]),
                                      winpath(paths["err"]), what=f"svctool launch {how} {command_line}",
                                      timeout=timeout, env=env, cwd=cwd)
            if result.returncode != 0:
                raise Failure(f"svctool launch {how} {command_line}: exit code {result.returncode:#x}; standard "
                              f"output {shown(result.stdout)}; standard error {shown(result.stderr)}")
            match = re.search(rb"exit=(\d+)", result.stdout)
            if not match:
                raise Failure(f"svctool launch {how} {command_line}: no exit code; standard output "
                              f"{shown(result.stdout)}; standard error {shown(result.stderr)}")
            out = b""
            if os.path.exists(paths["out"]):
                with open(paths["out"], "rb") as f:
                    out = f.read()
            with open(paths["err"], "rb") as f:
                err = f.read()
            return out, err, int(match.group(1))
        finally:
            shutil.rmtree(work, ignore_errors=True)


def run_in_prefix(name, body):
    """Runs body(prefix) in the throwaway prefix NAME, which is removed
    afterwards; gives the exit code: 0, or 1 after one line saying what
    failed."""
    p = Prefix(name)
    try:
        p.create()
        body(p)
        return 0
    except (Failure, OSError) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        p.remove()


def quoted(exe):
    return '"' + winpath(exe) + '"'


def undo_terminal(raw):
    """What the program wrote, from what Wine's console drew on the terminal."""
    text = raw.replace(b"\x1b[1C", b" ")
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
    text = re.sub(rb"\x1b\][^\x07]*\x07", b"", text)
    return text.replace(b"\r\r\n", b"\r\n")


def run_on_terminal(p, exe, seconds=RUN_SECONDS, on_output=None):
    """Runs exe on a pseudo-terminal; gives [(time, bytes)] and the exit code.
    on_output, when given, is handed all that the terminal showed so far each
    time it shows more."""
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
            if on_output is not None:
                on_output(b"".join(shown for _, shown in chunks))
        elif process.poll() is not None:
            break
    os.close(leader)
    try:
        code = process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure(f"{os.path.basename(exe)} on a terminal: no end within {seconds} s; "
                      f"it showed {shown(b''.join(data for _, data in chunks))}") from None
    return chunks, code
