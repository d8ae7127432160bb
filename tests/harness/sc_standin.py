"""sc.exe for the recipes that a Linux process runs (the PowerShell recipe,
the playbook's hosts), started by the program sc_standin beside it: the sc
stand-in under 64-bit Wine in the prefix of WINEPREFIX, with its arguments,
outputs and exit code, started once more when Wine did not start it
(wine.not_started): the stand-in, which says what failed on every failure of
its own, stands for Windows' sc.exe, which always starts."""

import os
import subprocess
import sys

from harness import wine

STANDIN = os.path.join(os.path.dirname(wine.SVCTOOL), "sc_standin.exe")


def main(argv):
    for attempt in range(2):
        result = subprocess.run([wine.WINE64, STANDIN, *argv], capture_output=True, stdin=subprocess.DEVNULL)
        if not wine.not_started(result):
            break
    sys.stdout.buffer.write(result.stdout)
    sys.stderr.buffer.write(result.stderr)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
