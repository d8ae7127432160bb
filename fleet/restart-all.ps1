<#
.SYNOPSIS
    Restarts the Corvane Deployment Agent on every machine named in a list.

.DESCRIPTION
    One run of svcrestart.exe per machine named in machines.txt, at most
    -Parallel at a time, each run given at most -Seconds and then ended. The
    list holds one name a line, NAME or \\NAME, read as UTF-8 (with or
    without a byte order mark) or as UTF-16 when the file starts with its
    byte order mark; blanks and tabs around a name, empty lines and lines
    that start with # or ; are passed over, and a machine named twice (as
    \\NAME, with a trailing dot, or in other capitals) is restarted once.
    Each report is kept in NAME.log beside this script (or in -ReportsPath),
    the tool's standard error appended to it.

    A name is a host name (labels of letters of any script, digits, - and _,
    at most 63 each, dots between them, at most 253 in all, one trailing dot
    dropped) or an IPv4 address. Any other line is not run: its line names it
    as written, control characters escaped, and says why; the other machines
    go on, and the exit code is 1. A name is handed to sc.exe and the tool as
    one argument, never inside a command line.

    An agent whose start type is disabled is left alone (its start would be
    refused): "not restarted: its start type is disabled (state N NAME)".

    One run at a time in this folder: a second one started meanwhile says
    which run holds it (since when, its process) and does nothing. The lock
    goes with the process that held it, however it ended.

    When a report does not confirm the restart (no line "Starting Service...
    True"), the machine's Service Control Manager is asked for the service's
    state, by its number. A service that is stopped, or still stopping, is
    waited for (at most -WaitSeconds) and started again, unless -NoRecovery
    is given. A run ended between its stop and its start request, or a start
    that came while the service was still stopping, leaves it stopped. A
    start that the service refuses ends the wait at once, with the system's
    error in the machine's line.

    A start that was accepted is not yet a service that runs: once started,
    by the tool or by this script, the service is waited for while it is
    START_PENDING (at most -WaitSeconds), and must then be RUNNING, and
    still RUNNING in the same process after -SettleSeconds (5; 0 looks
    once, at once). A service that fails in its start-up (it falls back to
    STOPPED, or is still START_PENDING at the end of the wait) is "started
    but not running", with its state and the exit code that the Service
    Control Manager gives for it.

    One line per machine, in the order of the list, then a summary, on
    standard output and in summary.txt beside this script (a scheduled task
    discards standard output). summary.txt says at the start of the run that
    the run has not finished, and is replaced at its end:
        NAME: restarted
        NAME: not running before, started
        NAME: left stopped by the restart, started again (WHY, see LOG)
        NAME: not restarted, running as before (state 4 RUNNING) (WHY, see LOG)
        NAME: still not running (state N NAME): start it with ... (WHY, see LOG)
        NAME: started but not running (state N NAME, exit code E): start it with ... (WHY, see LOG)
        NAME: failed (WHAT); look at the service: sc.exe ...
        NAME: not restarted: its start type is disabled (state N NAME)
        LINE: not run: not a machine name: WHY
    The exit code is 0 when every machine was restarted (the first three
    lines), 1 when a machine's service is not known to be running at the end,
    a line is not a machine name, or the list cannot be read or names no
    machine, and 2 when every machine runs but some were not restarted.

    The numbers are whole numbers: -Parallel 1 to 64, -Seconds 1 to 86400,
    -WaitSeconds and -SettleSeconds 0 to 3600; -List and -Sc full paths.
    Any other value ends the run before any machine, naming it.

    Needs PowerShell 7.0 or later (ForEach-Object -Parallel): under Windows
    PowerShell 5.1 it ends at once, with exit code 1, summary.txt replaced by
    a line that says so. So that 5.1 reaches that line, the script holds no
    syntax that 5.1 cannot parse, and no #Requires (which would stop it
    before any line ran, leaving an earlier run's summary.txt). The code pages
    and sc.exe are those of this Windows unless given.

    Each machine's step is restart-step.ps1 beside this script, the step
    that restart.yml sends to each host. -WhatIf says for each machine what
    would be done (from its start type and state) and changes nothing, not
    even summary.txt; -Confirm asks before each machine, and a machine not
    confirmed is left out. Without -WhatIf or -Confirm nothing asks: the
    script runs unattended, as a scheduled task runs it.

    Each machine's line is written as soon as it and every line before it
    are done, so that standard output keeps the order of the list, and
    Write-Progress follows the roll. outcomes.csv, beside summary.txt, holds
    one row per line of the list (name, outcome, restarted, state, process,
    the service's two exit codes, log), UTF-8, every field quoted; it is
    replaced by its header at the start of a run, as summary.txt is.

.PARAMETER List
    The list of machines, a full path: machines.txt beside this script.

.PARAMETER Parallel
    How many machines at a time, 1 to 64: 8.

.PARAMETER Seconds
    How long each run of the tool may take before it is ended, 1 to 86400: 120.

.PARAMETER WaitSeconds
    How long a stop or a start is waited for, 0 to 3600: 60.

.PARAMETER SettleSeconds
    How long a started service must stay RUNNING in the same process, 0 to
    3600: 5 (0 looks once, at once).

.PARAMETER NoRecovery
    A service left stopped by a run is not started again.

.PARAMETER Sc
    sc.exe, a full path: System32's.

.PARAMETER AnsiCodePage
    The code page of the tool's report: this Windows' ANSI code page.

.PARAMETER OemCodePage
    The code page of the tool's standard error and of sc.exe: this Windows'
    OEM code page.

.PARAMETER ReportsPath
    The folder of the reports (NAME.log), summary.txt, outcomes.csv and the
    lock, a full path to a folder that is there: this script's own. An
    account that may restart the agent but not write beside the recipe gives
    a folder of its own.

.PARAMETER PassThru
    Writes one object per machine to the pipeline as that machine ends,
    instead of the lines and the summary (summary.txt and outcomes.csv are
    written as always).

.EXAMPLE
    pwsh -File .\restart-all.ps1
    Restarts the agent on every machine of machines.txt beside the script.

.EXAMPLE
    .\restart-all.ps1 -WhatIf
    Says what would be done on each machine, and does nothing.

.EXAMPLE
    .\restart-all.ps1 -PassThru -ReportsPath D:\Reports | Where-Object { -not $_.Restarted } | Export-Csv failed.csv
    Keeps the reports in D:\Reports, and the machines not restarted in failed.csv.

.OUTPUTS
    Without -PassThru, text: one line per line of the list, then the summary.
    With -PassThru, one object per line of the list: Name, Outcome,
    Restarted, State (the service's state by number, 0 unknown), ProcessId,
    ExitCode and ServiceExitCode (the service's, as the Service Control
    Manager gives them), Log.
#>
[CmdletBinding(SupportsShouldProcess, ConfirmImpact = 'High', PositionalBinding = $false)]
param(
    [string]$List = (Join-Path $PSScriptRoot 'machines.txt'),
    $Parallel = 8,
    $Seconds = 120,
    $WaitSeconds = 60,
    $SettleSeconds = 5,
    [switch]$NoRecovery,
    [string]$Sc = $(if ($env:SystemRoot) { Join-Path $env:SystemRoot 'System32\sc.exe' } else { '' }),
    $AnsiCodePage = '',
    $OemCodePage = '',
    [string]$ReportsPath = $PSScriptRoot,
    [switch]$PassThru,
    [Parameter(ValueFromRemainingArguments)]
    $Rest
)
# The numbers are taken without a type, and checked below: a value that
# PowerShell could not bind would end the run before it could say so in
# summary.txt. Any other word given is in $Rest, and ends the run there too.
# The report is in this machine's ANSI code page, the last-resort report on
# standard error in its OEM code page.
$ErrorActionPreference = 'Stop'

$tool = Join-Path $PSScriptRoot 'svcrestart.exe'
$summaryFile = Join-Path $ReportsPath 'summary.txt'
$outcomesFile = Join-Path $ReportsPath 'outcomes.csv'
$lockFile = Join-Path $ReportsPath 'restart-all.lock'
# Nothing asks unless -Confirm is given: a scheduled task has no one to answer.
$asking = $WhatIfPreference -or $PSBoundParameters.ContainsKey('Confirm')

function Write-Summary([string[]]$lines) {
    if ($WhatIfPreference) { return }
    try {
        [System.IO.File]::WriteAllLines($summaryFile, $lines)
    } catch {
        Write-Warning "summary not written to ${summaryFile}: $($_.Exception.Message)"
    }
}

# outcomes.csv: a header and a row for each outcome given, every field
# quoted as RFC 4180 quotes it, UTF-8 without a byte order mark, CR LF.
$outcomeFields = 'Name', 'Outcome', 'Restarted', 'State', 'ProcessId', 'ExitCode', 'ServiceExitCode', 'Log'
function Get-CsvField($value) { return '"' + "$value".Replace('"', '""') + '"' }
function Write-Outcomes($rows) {
    if ($WhatIfPreference) { return }
    $text = [System.Collections.Generic.List[string]]::new()
    $text.Add((@($outcomeFields | ForEach-Object { Get-CsvField $_ }) -join ','))
    foreach ($row in $rows) {
        $text.Add((@($outcomeFields | ForEach-Object { Get-CsvField $row.$_ }) -join ','))
    }
    try {
        [System.IO.File]::WriteAllText($outcomesFile, ($text -join "`r`n") + "`r`n", [System.Text.UTF8Encoding]::new($false))
    } catch {
        Write-Warning "outcomes not written to ${outcomesFile}: $($_.Exception.Message)"
    }
}

# What ends the run before any machine: said on standard output and in
# summary.txt, exit code 1.
function Stop-Run([string]$why) {
    Write-Output "restart-all.ps1: $why"
    Write-Summary @("restart-all.ps1: $why")
    Exit-Run 1
}

# The lock goes with the run, also where the session that ran it goes on.
function Exit-Run([int]$code) {
    if ($lock) { $lock.Dispose() }
    exit $code
}

# One run at a time in this folder: the lock is a file held open, shared
# with none, so the system lets it go with the process however that ends
# (Ctrl+C, a task's time limit, Stop-Process). Who holds it is in the first
# line of summary.txt, which that run wrote once it had the lock. A second
# run touches nothing, summary.txt included.
# The reports' folder comes first: the lock and summary.txt are in it.
$fullPath = [System.IO.Path].GetMethod('IsPathFullyQualified', [type[]]@([string]))
if (($fullPath -and -not [System.IO.Path]::IsPathFullyQualified($ReportsPath)) -or
    -not (Test-Path -LiteralPath $ReportsPath -PathType Container)) {
    Write-Output "restart-all.ps1: a bad parameter: -ReportsPath must be the full path of a folder that is there, not '$ReportsPath'"
    exit 1
}
$lock = $null
try {
    # -WhatIf changes nothing, and holds nothing.
    if (-not $WhatIfPreference) { $lock = [System.IO.File]::Open($lockFile, 'OpenOrCreate', 'ReadWrite', 'None') }
} catch [System.IO.IOException] {
    $holder = 'a run whose first line is not there yet'
    try {
        $first = @([System.IO.File]::ReadAllLines($summaryFile))[0]
        if ($first -like 'restart-all.ps1 started at *') { $holder = $first }
    } catch { }
    Write-Output "restart-all.ps1: another run holds this folder ($holder): nothing done"
    exit 1
}

# What it needs of PowerShell 7, asked of the command itself.
if (-not (Get-Command ForEach-Object).Parameters.ContainsKey('Parallel')) {
    Stop-Run "needs PowerShell 7 or later (ForEach-Object -Parallel), not $($PSVersionTable.PSVersion): run it with pwsh.exe"
}

# A whole number within its bounds, as given on the command line (a text)
# or by a caller (a number); anything else ends the run, named.
function Get-WholeNumber([string]$name, $value, [int]$least, [int]$most) {
    $text = "$value"
    $number = 0
    if ($text -notmatch '^[0-9]{1,9}$' -or -not [int]::TryParse($text, [ref]$number) -or
        $number -lt $least -or $number -gt $most) {
        throw "-$name must be a whole number from $least to $most, not '$text'"
    }
    return $number
}

# A path that means one file wherever the run starts (a scheduled task
# starts in System32).
function Test-FullPath([string]$name, [string]$path) {
    if (-not [System.IO.Path]::IsPathFullyQualified($path)) { throw "-$name must be a full path, not '$path'" }
}

try {
    if ($Rest) { throw "not a parameter of it: $($Rest -join ' ')" }
    $Parallel = Get-WholeNumber 'Parallel' $Parallel 1 64
    $Seconds = Get-WholeNumber 'Seconds' $Seconds 1 86400
    $WaitSeconds = Get-WholeNumber 'WaitSeconds' $WaitSeconds 0 3600
    $SettleSeconds = Get-WholeNumber 'SettleSeconds' $SettleSeconds 0 3600
    if (-not $AnsiCodePage -or -not $OemCodePage) {
        $codePages = Get-ItemProperty 'HKLM:\SYSTEM\CurrentControlSet\Control\Nls\CodePage'
        if (-not $AnsiCodePage) { $AnsiCodePage = $codePages.ACP }
        if (-not $OemCodePage) { $OemCodePage = $codePages.OEMCP }
    }
    $AnsiCodePage = Get-WholeNumber 'AnsiCodePage' $AnsiCodePage 1 65535
    $OemCodePage = Get-WholeNumber 'OemCodePage' $OemCodePage 1 65535
    $null = [System.Text.Encoding]::GetEncoding($AnsiCodePage), [System.Text.Encoding]::GetEncoding($OemCodePage)
    if (-not $Sc) { throw "no sc.exe: give -Sc" }
    Test-FullPath 'Sc' $Sc
    Test-FullPath 'List' $List
} catch {
    Stop-Run "a bad parameter: $($_.Exception.Message)"
}
Write-Summary @("restart-all.ps1 started at $([datetime]::Now.ToString('yyyy-MM-dd HH:mm:ss')) (process $PID) and has not finished")
Write-Outcomes @()
try {
    # Get-Content reads a byte order mark of UTF-8 or UTF-16, and UTF-8 without one.
    $read = @(Get-Content -LiteralPath $List -Encoding utf8)
} catch {
    Stop-Run "the list of machines cannot be read: $($_.Exception.Message)"
}

# What a terminal would act on: control and format characters (a
# right-to-left mark can hide text), separators and lone surrogates. No name
# holds one; a line that does is shown with each escaped.
$controlKinds = 'Control', 'Format', 'LineSeparator', 'ParagraphSeparator', 'Surrogate'

# A line as written, its control characters (above) escaped.
function Show-Written([string]$line) {
    $shown = [System.Text.StringBuilder]::new()
    for ($i = 0; $i -lt $line.Length; $i++) {
        $c = $line[$i]
        if ([System.Char]::IsSurrogatePair($line, $i)) {
            $null = $shown.Append($line, $i, 2)
            $i++
        } elseif ([System.Char]::GetUnicodeCategory($c) -in $controlKinds) {
            $null = $shown.Append($(if ([int]$c -lt 0x100) { '\x{0:X2}' -f [int]$c } else { '\u{0:X4}' -f [int]$c }))
        } else {
            $null = $shown.Append($c)
        }
    }
    return $shown.ToString()
}

# A machine name: an optional \\, then a host name (labels of letters of
# any script, digits, - and _, at most 63 each, dots between them, at most
# 253 in all, one trailing dot dropped) or an IPv4 address, which is one.
# Gives why a line is not one, or '' when it is: nothing of a line that is
# not a name reaches sc.exe or the tool.
function Test-MachineName([string]$line) {
    $name = $line
    if ($name.StartsWith('\\')) { $name = $name.Substring(2) }
    if ($name.EndsWith('.')) { $name = $name.Substring(0, $name.Length - 1) }
    for ($i = 0; $i -lt $name.Length; $i++) {
        $c = $name[$i]
        if ($c -eq ' ' -or $c -eq "`t") { return 'it holds a blank' }
        if ([System.Char]::GetUnicodeCategory($name, $i) -in $controlKinds) {
            return 'it holds a control character'
        }
        if ([System.Char]::IsSurrogatePair($name, $i)) {
            if (-not [System.Char]::IsLetter($name, $i)) { return "it holds $($name.Substring($i, 2))" }
            $i++
            continue
        }
        if (-not (($c -ge '0' -and $c -le '9') -or $c -eq '-' -or $c -eq '_' -or $c -eq '.' -or [System.Char]::IsLetter($c))) {
            return "it holds $c"
        }
    }
    if (-not $name) { return 'it names no machine' }
    if ($name.StartsWith('-')) { return 'it starts with -' }
    # Its report is NAME.log, and Windows takes CON.log, NUL.x.log and the
    # like for its devices: such a report would not lie in the folder.
    if ($name.Split('.')[0] -match '^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$') { return 'Windows keeps it for a device' }
    if ($name.Length -gt 253) { return 'it is longer than 253 characters' }
    foreach ($label in $name.Split('.')) {
        if (-not $label) { return 'a label of it is empty' }
        if ($label.Length -gt 63) { return 'a label of it is longer than 63 characters' }
    }
    return ''
}

# Each line: passed over (blank, a comment, a machine named before), a
# machine, or refused as not a name, in the order of the list. A machine is
# one name however it is written: case-blind, without \\ and the trailing dot.
$seen = [System.Collections.Generic.HashSet[string]]::new([System.StringComparer]::OrdinalIgnoreCase)
$lines = [System.Collections.Generic.List[object]]::new()
foreach ($written in $read) {
    $line = $written.Trim(" `t")
    if (-not $line -or $line.StartsWith('#') -or $line.StartsWith(';')) { continue }
    $why = Test-MachineName $line
    if ($why) {
        $shown, $outcome = (Show-Written $line), "not run: not a machine name: $why"
        $lines.Add([pscustomobject]@{ Index = $lines.Count; Refused = $true; Line = "${shown}: $outcome"
                                      Object = [pscustomobject]@{ PSTypeName = 'Svcrestart.Outcome'; Name = $shown
                                                                  Outcome = $outcome; Restarted = $false; State = 0
                                                                  ProcessId = 0; ExitCode = 0; ServiceExitCode = 0
                                                                  Log = '' } })
        continue
    }
    if ($line.EndsWith('.')) { $line = $line.Substring(0, $line.Length - 1) }
    if ($seen.Add($line.TrimStart('\'))) { $lines.Add([pscustomobject]@{ Index = $lines.Count; Machine = $line; Refused = $false }) }
}
if (-not $lines.Count) { Stop-Run "the list of machines names no machine: $List" }
$refused = @($lines | Where-Object Refused)
$machines = @($lines | Where-Object { -not $_.Refused })

$step = Join-Path $PSScriptRoot 'restart-step.ps1'
$service = 'Corvane Deployment Agent'

# -WhatIf and -Confirm: each machine looked at (its start type and state,
# nothing changed), what would be done said or asked; only the machines
# confirmed run.
if ($asking) {
    $confirmed = [System.Collections.Generic.List[object]]::new()
    foreach ($entry in $machines) {
        $look = & $step -Exe $tool -Machine $entry.Machine -Sc $Sc -OemCodePage $OemCodePage -AnsiCodePage $AnsiCodePage -WhatIf
        $action = switch ($look.kind) {
            'disabled' { "leave the $service as it is: its start type is disabled ($($look.shown))" }
            'would fail' { "restart the $service, which cannot be looked at ($($look.shown))" }
            default { "restart the $service ($($look.shown))" }
        }
        if ($PSCmdlet.ShouldProcess($entry.Machine.TrimStart('\'), $action)) { $confirmed.Add($entry) }
    }
    if ($WhatIfPreference) {
        $refused | ForEach-Object { Write-Output $_.Line }
        exit 0
    }
    $machines = @($confirmed)
}

# Each line is written once it and every line before it are done: the order
# of the list, as soon as it can be. A line of the list that is no name is
# done at once.
$taken = [System.Collections.Generic.HashSet[int]]::new()
foreach ($entry in @($refused) + @($machines)) { $null = $taken.Add($entry.Index) }
$order = @($lines | Where-Object { $taken.Contains($_.Index) } | ForEach-Object { $_.Index })
$ready = @{}
foreach ($entry in $refused) { $ready[$entry.Index] = $entry }
$script:next = 0
function Write-Ready {
    while ($script:next -lt $order.Count -and $ready.ContainsKey($order[$script:next])) {
        if (-not $PassThru) { Write-Output $ready[$order[$script:next]].Line }
        $script:next++
    }
}
if ($PassThru) { $refused | ForEach-Object { $_.Object } }
Write-Ready
$outcomes = [System.Collections.Generic.List[object]]::new()
$activity = "Restarting the $service on $($machines.Count) machine$(if ($machines.Count -ne 1) { 's' })"
$machines | ForEach-Object -ThrottleLimit $Parallel -Parallel {
    # Preferences do not reach the parallel runspaces by themselves.
    $ErrorActionPreference = 'Stop'
    $index, $machine = $_.Index, $_.Machine
    # The key name of the service, as the tool opens it.
    $service = $using:service
    # \\NAME names the same machine; its log is NAME.log, not a network path.
    $name = $machine.TrimStart('\')
    $log = Join-Path $using:ReportsPath "$name.log"
    $way = "start it with: sc.exe `"\\$name`" start `"$service`""
    $done = @{ state = 0; process = 0; exit_code = 0; service_exit_code = 0 }
    try {
        # The step on one machine, as the playbook runs it on each host.
        $arguments = @{ Exe = $using:tool; Machine = $machine; Sc = $using:Sc; Seconds = $using:Seconds
                        WaitSeconds = $using:WaitSeconds; SettleSeconds = $using:SettleSeconds
                        Recover = -not $using:NoRecovery; Log = $log
                        AnsiCodePage = $using:AnsiCodePage; OemCodePage = $using:OemCodePage }
        $done = & $using:step @arguments
        $running, $restarted = ($done.state -eq 4), ($done.kind -in 'restarted', 'started', 'started again')
        $what = if ($done.problem) { "not run: $($done.problem)" }
                elseif ($done.started -and -not $done.ended) { "no end within $using:Seconds s, ended" }
                else { 'restart not confirmed' }
        $line = switch ($done.kind) {
            'disabled' { "not restarted: its start type is disabled ($($done.shown))" }
            'restarted' { 'restarted' }
            'started' { 'not running before, started' }
            'not up' { "started but not running ($($done.not_up)): $way " +
                       $(if ($done.confirmed) { "(start accepted, see $log)" } else { "($what, see $log)" }) }
            'started again' { "left stopped by the restart, started again ($what, see $log)" }
            'as before' { "not restarted, running as before ($($done.shown)) ($what, see $log)" }
            default { "still not running ($($done.shown)$(if ($done.start_failed) { "; the start failed: $($done.start_failed)" })): $way ($what, see $log)" }
        }
    } catch {
        $running, $restarted = $false, $false
        $line = "failed ($($_.Exception.Message)); look at the service: sc.exe `"\\$name`" query `"$service`""
    }
    [pscustomobject]@{ Index = $index; Name = $name; Running = $running; Restarted = $restarted; Line = "${name}: $line"
                       Object = [pscustomobject]@{ PSTypeName = 'Svcrestart.Outcome'; Name = $name; Outcome = $line
                                                   Restarted = $restarted; State = [int]$done.state
                                                   ProcessId = [long]$done.process; ExitCode = [long]$done.exit_code
                                                   ServiceExitCode = [long]$done.service_exit_code; Log = $log } }
} | ForEach-Object {
    $outcomes.Add($_)
    $ready[$_.Index] = $_
    Write-Verbose $_.Line
    Write-Progress -Activity $activity -Status "$($outcomes.Count) done, the last $($_.Name)" `
        -PercentComplete (100 * $outcomes.Count / $machines.Count)
    if ($PassThru) { $_.Object } else { Write-Ready }
}
Write-Progress -Activity $activity -Completed

$outcomes = @($outcomes | Sort-Object Index)
$down = @($outcomes | Where-Object { -not $_.Running })
$same = @($outcomes | Where-Object { $_.Running -and -not $_.Restarted })
$summary = "$($machines.Count) machine$(if ($machines.Count -ne 1) { 's' }): $($machines.Count - $down.Count) running at the end" +
    $(if ($down) { ", $($down.Count) not: " + (($down | ForEach-Object { $_.Name }) -join ', ') } else { '' }) +
    $(if ($same) { ", $($same.Count) not restarted: " + (($same | ForEach-Object { $_.Name }) -join ', ') } else { '' }) +
    $(if ($refused) { ", $($refused.Count) names not run: see their lines" } else { '' })
$all = @(@($outcomes) + $refused | Sort-Object Index)
$said = @($all | ForEach-Object { $_.Line }) + $summary
if (-not $PassThru) { Write-Output $summary }
Write-Summary $said
Write-Outcomes @($all | ForEach-Object { $_.Object })
Exit-Run $(if ($down -or $refused) { 1 } elseif ($same) { 2 } else { 0 })
