#!/usr/bin/env python3
"""The demonstration: the sample service in a throwaway Wine prefix,
restarted by the exe given, with its state before and after.

    demo.py EXE        (scripts/demo.sh sets the environment that wine.py reads)
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "system"))
import wine  # noqa: E402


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
