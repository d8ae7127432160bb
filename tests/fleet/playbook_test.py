#!/usr/bin/env python3
"""The Ansible playbook run for real: ansible-playbook on fleet/restart.yml
against three hosts on the local connection, with the Windows modules that it
uses replaced, for this test alone, by the stand-ins beside this file. Each
host is a folder that plays its drive C:; the stand-ins run the exe under
Wine against the test service in one throwaway prefix, one host after the
other:
  srv-running   the exe there already, the service running: confirmed
  srv-stopping  the exe there already, the service still stopping when the
                start comes: not confirmed, the one host that fails
  srv-fresh     no exe there yet: copied, its hash checked, confirmed
  srv-hung      the stop control answered after 4 s, the task's time bound
                2 s: stopped, its (empty) report kept, the service's state
                looked up and named in the failure (which state depends on
                how far the stopped run got)

    playbook_test.py EXE

Paths come from the environment: SVCTOOL, TEST_SERVICE and STATE_DIR.
"""

import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "system"))
import wine  # noqa: E402
from system_test import report  # noqa: E402

PLAYBOOK = os.path.join(HERE, "..", "..", "fleet", "restart.yml")
PREFIX = "fleet"
# host: (service mode, exe there before the play, the report kept, what the
# host's failure says or None, more host variables)
HOSTS = {
    "srv-running": ("quick", True, report(), None, []),
    "srv-stopping": ("slow-stop", True, report(stop=b"True", start=b"False"), r"restart not confirmed, see \S+"
                     r"/reports/srv-stopping\.log", []),
    "srv-fresh": ("quick", False, report(), None, []),
    "srv-hung": ("slow-control", True, b"", r"no end within 2 s \(.*\); the service is [a-z_]+ now: if it is "
                 r"stopped, start it with sc\.exe \\\\\\\\srv-hung start \\\"Corvane Deployment Agent\\\"",
                 ["svcrestart_timeout: 2"]),
}


def inventory(work):
    lines = ["windows:", "  hosts:"]
    for host, (mode, exe_there, _, _, more) in HOSTS.items():
        root = os.path.join(work, "hosts", host)
        os.makedirs(os.path.join(root, "Tools") if exe_there else root)
        # The interpreter line carries the host's folder and service mode to
        # the stand-ins, which see no host variables.
        lines += [f"    {host}:", "      ansible_connection: local",
                  f"      ansible_python_interpreter: /usr/bin/env STANDIN_ROOT={root} "
                  f"STANDIN_SERVICE_MODE={mode} /usr/bin/python3"] + [f"      {v}" for v in more]
    path = os.path.join(work, "inventory.yml")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def check_play(work, exe, result):
    wine.check(result.returncode == 2, f"ansible-playbook exit code {result.returncode}, not 2 (a host failed)")
    output = result.stdout.decode()
    with open(exe, "rb") as f:
        product = f.read()
    failures = []
    for host, (_, _, expected, failure, _) in HOSTS.items():
        log = os.path.join(work, "reports", f"{host}.log")
        kept = open(log, "rb").read() if os.path.exists(log) else None
        if kept != expected:
            failures.append(f"{host}: report kept {kept!r}, not {expected!r}")
        with open(os.path.join(work, "hosts", host, "Tools", "svcrestart.exe"), "rb") as f:
            if f.read() != product:
                failures.append(f"{host}: the exe on the host is not the one beside the playbook")
        recap = re.search(rf"^{host}\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", output, re.M)
        want_failed = 0 if failure is None else 1
        if not recap or (recap.group(3), recap.group(4)) != ("0", str(want_failed)):
            failures.append(f"{host}: recap {recap.group(0) if recap else None}, not unreachable=0 "
                            f"failed={want_failed}")
        # The host's last word: an ignored failure may come before it.
        said = re.findall(rf'^fatal: \[{host}\]: FAILED! => {{"changed": false, "msg": "(.*)"}}$', output, re.M)
        if failure is not None and not (said and re.fullmatch(failure, said[-1])):
            failures.append(f"{host}: failure {said[-1] if said else None!r}, not {failure!r}")
    wine.check(not failures, "\n".join(failures) + "\n--- the play:\n" + output)


def main(argv):
    exe = argv[1]

    def play(p):
        with tempfile.TemporaryDirectory(prefix="svcrestart-playbook-") as work:
            shutil.copy(PLAYBOOK, work)
            shutil.copy(exe, os.path.join(work, "svcrestart.exe"))
            hosts = inventory(work)
            env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=os.path.join(HERE, "standins"), ANSIBLE_FORKS="1",
                       ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp"),
                       ANSIBLE_REMOTE_TEMP=os.path.join(work, "tmp"), STANDIN_PREFIX=PREFIX,
                       STANDIN_WINE_PY=os.path.join(HERE, "..", "system"))
            result = wine.run(["ansible-playbook", "-i", hosts, os.path.join(work, "restart.yml")],
                              "ansible-playbook", env=env, check=False, timeout=240)
            check_play(work, exe, result)
            print(result.stdout.decode()[-1200:])

    return wine.run_in_prefix(PREFIX, play)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
