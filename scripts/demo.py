#!/usr/bin/env python3
"""The demonstration: the sample service in a throwaway Wine prefix,
restarted by the exe given, with its state before and after.

    demo.py EXE        (scripts/demo.sh sets the environment that the harness reads)
"""

import sys
import time

from harness import wine


def main(argv):
    exe = argv[1]

    def demonstrate(p):
        print(f"In {p.path}", flush=True)
        p.install("quick")
        print("Service before: %s %d  (state, process id)" % p.state())
        print(f"\n$ svcrestart.exe   ({exe})")
        out, err, code = p.launch(wine.quoted(exe))
        sys.stdout.write((out + err).decode("ascii", errors="replace"))
        print(f"(exit code {code})\n")
        time.sleep(1)
        print("Service after:  %s %d  (state, process id)" % p.wait_state("RUNNING"))

    print("Creating a Wine prefix (about half a minute)...", flush=True)
    return wine.run_in_prefix("demo", demonstrate)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
