#!/usr/bin/env python3
"""The playbook's cost at the scale of a fleet: ansible-playbook on
fleet/restart.yml with the playbook test's stand-ins for Windows, for 1, 50
and 200 hosts (or the counts given), 20 forks, the roll's own batches and
settle time. Every host runs the 32-bit product against the quick test
service; the hosts share PREFIXES Wine prefixes, one service each, which the
stand-ins hand to one host at a time.

For each count it prints the wall time and the CPU seconds that a host
costs: what ansible-playbook and every process under it used (the control
node, its forks, the modules, PowerShell, the programs under Wine), and the
prefixes' servers with the services they ran, over the hosts; then that
split into the control node's share and the hosts' (each host's module run,
its PowerShell and what ran under it, and the prefixes' servers: what a
Windows host would spend itself); with the load average before, as the wall
time depends on it. Then the same for the floor of any playbook that gives
each host one PowerShell task (FLOOR: one win_powershell task a host whose
script does nothing, with the same hosts, forks and batches): what the
stand-ins cost before the playbook's own work. Not a test: it only reports.

    fleet_bench.py [HOSTS ...]
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import yaml

from harness import wine
from harness.playbook import interpreter, last_summary, playbook_env, put_playbook
from harness.recipes import SC_STANDIN_FROM_LINUX
from harness.tool import Build

FORKS = 20
PREFIXES = 20
FLOOR = """
- name: One PowerShell task a host, whose script does nothing
  hosts: windows
  gather_facts: false
  serial: [1, 5, "25%"]
  tasks:
    - name: Nothing
      ansible.windows.win_powershell:
        script: $Ansible.Changed = $false
"""


def wine_servers():
    """CPU seconds so far of each process of the prefixes' servers (the
    wineserver, services.exe and the rest, which outlive every play), with
    what their reaped children used (the services that they ran)."""
    tick = os.sysconf("SC_CLK_TCK")
    found = {}
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
        except OSError:
            continue
        if b"wine" not in command and b".exe" not in command:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        # utime, stime, cutime, cstime, and the start time that names the process.
        found[(pid, fields[19])] = sum(int(v) for v in fields[11:15]) / tick
    return found


def children_seconds():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def inventory(work, exe, count, prefixes):
    hosts = {}
    for i in range(count):
        host = f"srv{i:03d}"
        root = os.path.join(work, "hosts", host)
        os.makedirs(os.path.join(root, "Tools"))
        shutil.copy(exe, os.path.join(root, "Tools", "svcrestart.exe"))
        os.chmod(os.path.join(root, "Tools"), 0o755)
        hosts[host] = {
            "ansible_connection": "lossy", "standin_lost_marker": os.path.join(root, "lost"),
            "svcrestart_sc": SC_STANDIN_FROM_LINUX,
            "ansible_python_interpreter": interpreter(root, prefixes[i % len(prefixes)].name, "")}
    path = os.path.join(work, "inventory.yml")
    with open(path, "w") as f:
        yaml.safe_dump({"windows": {"hosts": hosts}}, f, sort_keys=False)
    return path


def one_play(prefixes, count, floor=False):
    exe = Build("i686").exe
    with tempfile.TemporaryDirectory(prefix="svcrestart-fleet-bench-") as work:
        if floor:
            with open(os.path.join(work, "restart.yml"), "w") as f:
                f.write(FLOOR)
        else:
            put_playbook(work)
        shutil.copy(exe, os.path.join(work, "svcrestart.exe"))
        env = playbook_env(work, FORKS)
        path = inventory(work, exe, count, prefixes)
        for p in prefixes:
            p.install("quick")
        env["STANDIN_CPU_LOG"] = os.path.join(work, "host-cpu.log")
        load = os.getloadavg()[0]
        started, servers, children = time.monotonic(), wine_servers(), children_seconds()
        result = subprocess.run(["ansible-playbook", "-i", path, os.path.join(work, "restart.yml"),
                                 "-e", '{"svcrestart_max_fail_percentage": 100}'],
                                env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=3600)
        wall = time.monotonic() - started
        servers_cpu = sum(v - servers[k] for k, v in wine_servers().items() if k in servers)
        cpu = children_seconds() - children + servers_cpu
        # The hosts' share: each host's module run with its PowerShell and
        # the programs under it, and the prefixes' servers, which on Windows
        # would be each host's own.
        with open(env["STANDIN_CPU_LOG"]) as f:
            hosts_cpu = sum(float(line) for line in f) + servers_cpu
        said = json.loads(result.stdout)
        last = last_summary(said)
        ran = sum(not v["failures"] and not v["unreachable"] for v in said["stats"].values())
        done = f"{ran} ran" if floor else f"{sum(line.endswith(': restarted') for line in last)} restarted"
        print(f"  {count:4} hosts: {wall:7.1f} s wall, {cpu / count:6.2f} CPU s a host ({cpu:.0f} in all): "
              f"{(cpu - hosts_cpu) / count:.2f} the control node's, {hosts_cpu / count:.2f} the hosts'; "
              f"{done}, exit code {result.returncode}, load {load:.1f} before", flush=True)
        for line in last:
            if not line.endswith(": restarted"):
                print(f"    {line}", flush=True)


def main(argv):
    counts = [int(a) for a in argv[1:]] or [1, 50, 200]
    print(f"the playbook with its test's stand-ins, {FORKS} forks, {PREFIXES} prefixes, on {os.cpu_count()} "
          f"cores (nproc {len(os.sched_getaffinity(0))}):", flush=True)
    template = wine.Prefix(wine.Prefix.TEMPLATE)
    prefixes = [wine.Prefix(f"fleet-bench-{i}") for i in range(PREFIXES)]
    try:
        template.create()
        for p in prefixes:
            p.create()
        for count in counts:
            one_play(prefixes, count)
        print("the floor: one PowerShell task a host, whose script does nothing:", flush=True)
        for count in counts:
            one_play(prefixes, count, floor=True)
        return 0
    except (wine.Failure, OSError, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        for p in prefixes + [template]:
            p.remove()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
