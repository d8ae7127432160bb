#!/usr/bin/python
# Stand-in for the playbook's test: runs the script in PowerShell 7 (PWSH) on
# this machine, with the variable $Ansible and the parameters the real module
# gives it; a parameter that names a path on drive C: names the host's
# folder. A .exe started by the script runs under Wine in the host's prefix.
# In check mode a script with SupportsShouldProcess runs with -WhatIf, and
# $Ansible.CheckMode set, as the real module runs it; any other is skipped.
# Error records come back as the real module gives them: dictionaries with
# the exception's message. A host whose policy is "constrained-language"
# runs scripts in Constrained Language Mode, as AppLocker or WDAC has
# PowerShell do with a script that they do not trust. Hosts that share a
# prefix run their scripts one at a time, so that each finds the service as
# its own (standin.host_service). With STANDIN_CPU_LOG set, each run adds
# to that file the CPU seconds it cost, itself and everything under it: the
# host's share, which a benchmark tells from the control node's.
import json
import os
import re
import resource
import subprocess
import tempfile

from ansible_collections.ansible.windows.plugins.module_utils import standin

ARGUMENT_SPEC = {"script": {"type": "str", "required": True}, "parameters": {"type": "dict"}}
SUPPORTS_CHECK_MODE = True
RETURNS = ["result", "host_out", "host_err", "output", "error", "warning", "verbose", "debug", "information"]

# As the real module: $Ansible, and a script's terminating error a failure.
RUNNER = r"""
param([string]$Script, [string]$Parameters, [string]$Answer, [string]$CheckMode, [string]$LanguageMode)
$Ansible = [PSCustomObject]@{ CheckMode = $CheckMode -eq 'yes'; Verbosity = 0; Result = @{}; Diff = @{}
                              Changed = $true; Failed = $false; Tmpdir = [System.IO.Path]::GetTempPath() }
$arguments = Get-Content -Raw -LiteralPath $Parameters | ConvertFrom-Json -AsHashtable
if ($Ansible.CheckMode) { $arguments.WhatIf = $true }
$failed, $errors = $false, @()
# From here on no method is called: a host's policy may have PowerShell in
# Constrained Language Mode, which refuses the calls.
$ExecutionContext.SessionState.LanguageMode = $LanguageMode
try {
    $output = @(& $Script @arguments)
} catch {
    $failed = $true
    $errors = @(@{ output = "$_"; exception = @{ message = $_.Exception.Message; type = $_.Exception.PSObject.TypeNames[0] } })
}
@{ result = $Ansible.Result; changed = $Ansible.Changed; failed = ($failed -or $Ansible.Failed)
   output = @($output | ForEach-Object { "$_" }); error = $errors } |
    ConvertTo-Json -Depth 8 | Set-Content -LiteralPath $Answer -Encoding utf8
"""


def record_cpu():
    log = os.environ.get("STANDIN_CPU_LOG")
    if log:
        used = [resource.getrusage(who) for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN)]
        with open(log, "a") as f:
            f.write(f"{sum(u.ru_utime + u.ru_stime for u in used):.3f}\n")


def main():
    module = standin.start(ARGUMENT_SPEC, SUPPORTS_CHECK_MODE)
    empty = dict(result={}, host_out="", host_err="", output=[], error=[], warning=[], verbose=[], debug=[],
                 information=[])
    script = module.params["script"]
    if module.check_mode and not re.search(r"\[CmdletBinding\((?:[\w=$]+,\s*)?SupportsShouldProcess(?:=\$true)?"
                                            r"(?:,\s*[\w=$]+)?\)\]", script):
        standin.finish(module, RETURNS, changed=True, msg="skipped, running in check mode", **empty)
    parameters = {}
    for key, value in (module.params["parameters"] or {}).items():
        if isinstance(value, str) and re.match(r"^[A-Za-z]:\\", value):
            value = standin.local_path(value)
        parameters[key] = value
    _, prefix = standin.wine()
    with tempfile.TemporaryDirectory() as work, standin.host_service(prefix), standin.host_policy():
        paths = {name: os.path.join(work, name) for name in ("script.ps1", "parameters.json", "answer.json",
                                                             "runner.ps1")}
        for name, text in (("script.ps1", script), ("parameters.json", json.dumps(parameters)),
                           ("runner.ps1", RUNNER)):
            with open(paths[name], "w") as f:
                f.write(text)
        run = subprocess.run([os.environ.get("PWSH", "/opt/pwsh/pwsh"), "-NoProfile", "-NonInteractive", "-File",
                              paths["runner.ps1"], paths["script.ps1"], paths["parameters.json"],
                              paths["answer.json"], "yes" if module.check_mode else "no",
                              "ConstrainedLanguage" if standin.policy() == "constrained-language" else "FullLanguage"],
                             env=prefix.powershell_env(),
                             capture_output=True, stdin=subprocess.DEVNULL)
        record_cpu()
        if "Exe" in parameters and standin.policy() == "lost-after-run":
            # The host's connection is lost while the tool runs there.
            open(os.path.join(os.environ["STANDIN_ROOT"], "lost"), "w").close()
        if not os.path.exists(paths["answer.json"]):
            standin.fail(module, RETURNS, f"the stand-in's PowerShell failed: {run.stderr.decode(errors='replace')}",
                         **empty)
        with open(paths["answer.json"], encoding="utf-8-sig") as f:
            answer = json.load(f)
    result = dict(empty, result=answer["result"] or {}, output=answer["output"], error=answer["error"],
                  host_out=run.stdout.decode(errors="replace"), host_err=run.stderr.decode(errors="replace"))
    if answer["failed"]:
        standin.fail(module, RETURNS, "", changed=answer["changed"], **result)
    standin.finish(module, RETURNS, changed=answer["changed"], **result)


if __name__ == "__main__":
    main()
