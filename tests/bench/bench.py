#!/usr/bin/env python3
"""Restart benchmark under Wine, in one throwaway prefix.

Alternating, round after round, it restarts the sample service with
svcrestart.exe of both builds, with the floor program of each build (the same
four service calls, no output) and with Wine's "sc stop" then "sc start", and
prints the median time of each and each build's ratio to its own floor. The
32-bit programs run through qemu's emulation of the 32-bit half of Wine. It
then counts the WriteFile calls svcrestart.exe makes for a report redirected
to a file and for one on a console, from a WINEDEBUG=+relay trace, against
what the output channel's rules give.

    bench.py [ROUNDS]
"""

import os
import pty
import re
import statistics
import subprocess
import sys
import tempfile
import time

from harness import wine

EXE = os.environ.get("SVCRESTART_EXE", "")
FLOOR = os.environ.get("BENCH_FLOOR", "")
EXE32 = os.environ.get("SVCRESTART_EXE32", "")
FLOOR32 = os.environ.get("BENCH_FLOOR32", "")


def timed(p, argv_list, stdout):
    started = time.perf_counter()
    for argv in argv_list:
        wine.run([wine.WINE64, *argv], env=p.env(), stdout=stdout, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - started


def write_file_calls(trace):
    # Only the calls of the program's own thread, the one that connects to the
    # SCM: on a console, Wine's conhost writes each of them on to the terminal.
    thread = re.search(rb"^([0-9a-f]+):Call advapi32\.OpenSCManagerW\(", trace, re.M | re.I)
    if thread is None:
        raise wine.Failure("no OpenSCManagerW call in the trace")
    return len(re.findall(rb"^" + thread.group(1) + rb":Call KERNEL32\.WriteFile\(", trace, re.M))


def relay_counts(p, work):
    env = dict(p.env(), WINEDEBUG="+relay")
    out_path = os.path.join(work, "report.txt")
    with open(out_path, "wb") as out:
        trace = wine.run([wine.WINE64, EXE], env=env, stdout=out, stderr=subprocess.PIPE, check=False).stderr
    on_file = write_file_calls(trace)
    report_size = os.path.getsize(out_path)
    p.wait_state("RUNNING")

    trace_path = os.path.join(work, "trace.txt")
    leader, follower = pty.openpty()
    with open(trace_path, "wb") as trace_file:
        process = subprocess.Popen([wine.WINE64, EXE], env=env, stdin=follower, stdout=follower,
                                   stderr=trace_file)
        os.close(follower)
        while True:
            try:
                if not os.read(leader, 4096):
                    break
            except OSError:
                break
        process.wait()
    os.close(leader)
    with open(trace_path, "rb") as f:
        on_console = write_file_calls(f.read())
    p.wait_state("RUNNING")
    return on_file, report_size, on_console


def measure(p, work, rounds):
    """The rounds of restarts, then the WriteFile counts; prints the figures."""
    p.install("quick")
    methods = {
        "svcrestart.exe": [[EXE]],
        "floor": [[FLOOR]],
        "svcrestart.exe 32": [[EXE32]],
        "floor 32": [[FLOOR32]],
        "sc stop + sc start": [["sc", "stop", wine.SERVICE], ["sc", "start", wine.SERVICE]],
    }
    times = {name: [] for name in methods}
    with open(os.devnull, "wb") as null:
        for name, argv_list in methods.items():  # warm-up, not counted
            timed(p, argv_list, null)
            p.wait_state("RUNNING")
        for r in range(rounds):
            order = list(methods.items())
            order = order[r % len(order):] + order[:r % len(order)]
            for name, argv_list in order:
                times[name].append(timed(p, argv_list, null))
                state, _ = p.wait_state("RUNNING")
                if state != "RUNNING":
                    raise wine.Failure(f"{name} left the service {state}")
    medians = {name: statistics.median(values) for name, values in times.items()}
    floor = medians["floor"]
    print(f"\n{rounds} rounds, median wall time of one restart under Wine (64-bit and, through qemu, 32-bit):")
    for name, median in medians.items():
        own_floor = medians["floor 32"] if name.endswith(" 32") else floor
        print(f"  {name:20} {median * 1000:8.1f} ms   {median / own_floor:5.2f} x its floor")
    for name, floor_name in (("svcrestart.exe", "floor"), ("svcrestart.exe 32", "floor 32")):
        goal = medians[name] / medians[floor_name]
        print(f"  goal: {name} within 1.05 x {floor_name}: {'met' if goal <= 1.05 else 'NOT met'} ({goal:.3f})")

    on_file, size, on_console = relay_counts(p, work)
    expected_file = size // 128 + (1 if size % 128 else 0)
    print(f"\nWriteFile calls for a {size}-byte report:")
    print(f"  redirected to a file: {on_file} (one per full 128 bytes and one at the end: {expected_file})")
    print(f"  on a console:         {on_console} (one per flush point with bytes pending: 8)")


def main(argv):
    rounds = int(argv[1]) if len(argv) > 1 else 25

    def in_prefix(p):
        with tempfile.TemporaryDirectory(prefix="svcrestart-bench-") as work:
            measure(p, work, rounds)

    print("creating a Wine prefix (about half a minute)...", flush=True)
    return wine.run_in_prefix("bench", in_prefix)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
