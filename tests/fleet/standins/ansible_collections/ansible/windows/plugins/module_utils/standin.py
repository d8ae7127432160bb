# For the playbook's test only: what a stand-in for a Windows module needs.
# Each "host" is a folder on this machine, named by STANDIN_ROOT, that plays
# its drive C:, and its service is the test service in one Wine prefix.
import os
import sys


def local_path(windows_path):
    """C:\\Tools\\x.exe on the host is STANDIN_ROOT/Tools/x.exe here."""
    path = windows_path.strip().strip('"')
    if len(path) < 3 or path[1:3] != ":\\":
        raise ValueError(f"not an absolute Windows path: {windows_path}")
    return os.path.join(os.environ["STANDIN_ROOT"], *path[3:].split("\\"))


def wine():
    """The system tests' Wine module, and the prefix the test made."""
    sys.path.insert(0, os.environ["STANDIN_WINE_PY"])
    import wine as module
    return module, module.Prefix(os.environ["STANDIN_PREFIX"])
