"""The scenarios that the cmd and the PowerShell recipe tests both run, one
table for the two: each recipe spells their options (Recipe.spelling: an
option of a row such as NO_RECOVERY is a key there) and names itself where
a line says "{recipe}". Each recipe's own rows stand in its test."""

from harness.recipes import RecipeRun as Run, accepted_or_again, either_start, see, start_it
from harness.tool import report
from harness.wine import SERVICE

# Recovery turned off: /norecovery, -NoRecovery.
NO_RECOVERY = "{no recovery}"

SCENARIOS = [
    Run("slow_stop", "a slow stop: left stopped, started again; a name with a -", "slow-stop", ["slow-farm"], [],
        [r"slow-farm: left stopped by the restart, started again " + see("slow-farm", "restart not confirmed", "{w}"),
         r"1 machine: 1 running at the end"], (0,), "RUNNING", {"slow-farm": report(b"slow-farm", start=b"False")}),
    Run("slow_stop_no_recovery", "a slow stop, recovery turned off", "slow-stop", ["srv04"], [NO_RECOVERY],
        [r"srv04: still not running \(state (1 STOPPED|3 STOP_PENDING)\): " + start_it("srv04") + " " +
         see("srv04", "restart not confirmed", "{w}"), r"1 machine: 0 running at the end, 1 not: srv04"], (1,), None,
        {"srv04": report(b"srv04", start=b"False")}),
    # sc.exe's answer follows (Wine's sc says nothing, cmd no exit code);
    # no wait for a start that was refused.
    Run("start_refused", "the start refused: sc.exe's answer in the line", "no-restart", ["srv08"], [],
        [r"srv08: still not running \(state 1 STOPPED; the start failed: sc\.exe start:.*\): " + start_it("srv08") +
         " " + see("srv08", "restart not confirmed", "{w}"), r"1 machine: 0 running at the end, 1 not: srv08"],
        (1,), "STOPPED", {"srv08": report(b"srv08", start=b"False")}, part=2),
    Run("fail_start", "a start accepted, the service stopped in its start-up: started but not running", "fail-start",
        ["srv09"], [],
        [r"srv09: started but not running \(state 1 STOPPED, exit code 1066, service exit code 42\): " +
         start_it("srv09") + accepted_or_again("srv09"), r"1 machine: 0 running at the end, 1 not: srv09"], (1,),
        "STOPPED", {"srv09": either_start(b"srv09")}, part=2),
    # Its service runs at the first look and is gone within the default
    # settle time.
    Run("die_start", "running at first, gone within the settle time: started but not running", "die-start", ["srv10"],
        [], [r"srv10: started but not running \(state 1 STOPPED, exit code 1067\): " + start_it("srv10") +
             accepted_or_again("srv10"), r"1 machine: 0 running at the end, 1 not: srv10"], (1,), "STOPPED",
        {"srv10": either_start(b"srv10")}, settle=None),
    Run("disabled", "a disabled agent that runs: left alone, not restarted", "quick", ["srv32"], [],
        [r"srv32: not restarted: its start type is disabled \(state 4 RUNNING\)",
         r"1 machine: 1 running at the end, 1 not restarted: srv32"], (2,), "RUNNING", {}, part=2, disabled=True,
        calls={("\\\\srv32", "qc", SERVICE), ("\\\\srv32", "queryex", SERVICE)}),
    Run("no_list", "no list: said, and the summary of an earlier run replaced", "quick", None, [],
        [r"{recipe}: the list of machines cannot be read: .+"], (1,), "RUNNING", {}, part=2),
    Run("list_without_machines", "a list that names no machine", "quick", ["# nothing yet", "  "], [],
        [r"{recipe}: the list of machines names no machine: .*machines\.txt"], (1,), "RUNNING", {}, part=2),
]
