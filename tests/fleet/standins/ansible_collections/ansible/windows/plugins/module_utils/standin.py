# For the playbook's test only: what a stand-in for a Windows module needs.
# Each "host" is a folder on this machine, named by STANDIN_ROOT, that plays
# its drive C:, and its service is the test service in the Wine prefix named
# by STANDIN_PREFIX, which the hosts of one service mode share.
#
# A stand-in declares, as literals at its top, the options it takes
# (ARGUMENT_SPEC), whether it runs in check mode (SUPPORTS_CHECK_MODE) and
# the keys it may return (RETURNS); the test holds each against the real
# module's documentation and code.
import contextlib
import fcntl
import os

from ansible.module_utils.basic import AnsibleModule

# Every module's result may hold these besides its own.
COMMON_RETURNS = {"changed", "failed", "msg", "skipped"}


def local_path(windows_path):
    """C:\\Tools\\x.exe on the host is STANDIN_ROOT/Tools/x.exe here."""
    # Taken as given: the real modules refuse quotes and blanks around a path.
    path = windows_path
    if len(path) < 3 or path[1:3] != ":\\" or path[0].upper() != "C":
        raise ValueError(f"not an absolute path on drive C: {windows_path}")
    return os.path.join(os.environ["STANDIN_ROOT"], *[p for p in path[3:].split("\\") if p])


def wine():
    """The tests' Wine module (the harness, on the PYTHONPATH that the
    test gives ansible-playbook), and the host's prefix."""
    from harness import wine as module
    return module, module.Prefix(os.environ["STANDIN_PREFIX"])


@contextlib.contextmanager
def host_service(prefix):
    """Held while a host works with its service: the hosts of one service
    mode share one service in one prefix, where each Windows host has its
    own, so they take it one at a time."""
    with open(os.path.join(os.path.dirname(prefix.path), "host-service.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def policy():
    """What the host's policy refuses: "deny-exe" refuses to run the exe
    there, as AppLocker would; "locked-exe" has a program hold the exe open,
    shared for reading alone; the stand-ins say which others they play."""
    return os.environ.get("STANDIN_POLICY", "")


@contextlib.contextmanager
def host_policy():
    """The host's policy over the exe in C:\\Tools, while a script runs.
    A program that holds a file open on Windows, sharing it for reading
    alone, is played by a shared lock, which .NET on Linux takes for the
    same: a write opened with no sharing is refused as on Windows. A refused
    exe is one without the mode that runs it."""
    exe = os.path.join(os.environ["STANDIN_ROOT"], "Tools", "svcrestart.exe")
    if policy() == "deny-exe" and os.path.exists(exe):
        os.chmod(exe, 0o644)
    if policy() != "locked-exe" or not os.path.exists(exe):
        yield
        return
    with open(exe, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_SH)
        yield


def start(spec, supports_check_mode):
    # A module that does not run in check mode is skipped there by
    # AnsibleModule itself, as the real module is by Ansible.Basic.
    return AnsibleModule(argument_spec=spec, supports_check_mode=supports_check_mode)


def _only(returns, result):
    unknown = set(result) - set(returns) - COMMON_RETURNS
    if unknown:
        raise KeyError(f"the stand-in returns keys that the real module does not: {sorted(unknown)}")


def finish(module, returns, **result):
    _only(returns, result)
    module.exit_json(**result)


def fail(module, returns, msg, **result):
    _only(returns, result)
    module.fail_json(msg=msg, **result)
