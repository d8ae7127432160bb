#Requires -Version 7.0
<#
.SYNOPSIS
    Restarts the Corvane Deployment Agent on every machine named in a list.

.DESCRIPTION
    One run of svcrestart.exe per machine named in machines.txt (one name a
    line, NAME or \\NAME), at most -Parallel at a time, each given at most
    -Seconds. Each report is kept in NAME.log beside this script, with the
    tool's standard error appended to it, and a line is written for every
    machine whose restart its report does not confirm; the exit code is then 1.

    A run still going after -Seconds is stopped. Stopped between its stop and
    its start request, it leaves the service stopped, and its log may be
    empty (the tool hands output to a file in 128-byte blocks): the recipe
    then asks the machine's Service Control Manager for the service's state
    and says what it is.

    Needs PowerShell 7.0 or later (ForEach-Object -Parallel), on Windows.
#>
param(
    [string]$List = (Join-Path $PSScriptRoot 'machines.txt'),
    [int]$Parallel = 8,
    [int]$Seconds = 120
)
$ErrorActionPreference = 'Stop'

$tool = Join-Path $PSScriptRoot 'svcrestart.exe'
$sc = Join-Path $env:SystemRoot 'System32\sc.exe'
# The key name of the service, as the tool opens it.
$service = 'Corvane Deployment Agent'
# The report is in this machine's ANSI code page, the last-resort report on
# standard error in its OEM code page.
$codePages = Get-ItemProperty 'HKLM:\SYSTEM\CurrentControlSet\Control\Nls\CodePage'
$ansi = [System.Text.Encoding]::GetEncoding([int]$codePages.ACP)
$oem = [System.Text.Encoding]::GetEncoding([int]$codePages.OEMCP)

$machines = Get-Content -LiteralPath $List | ForEach-Object { $_.Trim() } | Where-Object { $_ }
$unconfirmed = $machines | ForEach-Object -ThrottleLimit $Parallel -Parallel {
    $machine = $_
    $tool, $sc, $service, $seconds = $using:tool, $using:sc, $using:service, $using:Seconds
    $ansi, $oem = $using:ansi, $using:oem
    # \\NAME names the same machine; its log is NAME.log, not a network path.
    $name = $machine.TrimStart('\')
    $log = Join-Path $using:PSScriptRoot "$name.log"
    $errorLog = "$log.err"
    # One argument, in double quotes, as the tool splits its command line.
    $run = Start-Process -FilePath $tool -ArgumentList "`"$machine`"" -NoNewWindow -PassThru `
        -RedirectStandardOutput $log -RedirectStandardError $errorLog
    # The tool sets no time limit of its own.
    $ended = $run.WaitForExit($seconds * 1000)
    if (-not $ended) {
        $run.Kill()
        $run.WaitForExit()
    }
    $report = [System.IO.File]::ReadAllText($log, $ansi)
    $errors = [System.IO.File]::ReadAllText($errorLog, $oem)
    if ($errors) {
        [System.IO.File]::AppendAllText($log, $errors, $ansi)
    }
    Remove-Item -LiteralPath $errorLog

    if (-not $ended) {
        $query = & $sc "\\$name" query $service 2>&1 | Out-String
        $state = if ($query -match 'STATE\s+:\s+\d+\s+(\w+)') { $Matches[1] } else { 'unknown' }
        $advice = if ($state -eq 'STOPPED') { " Start it with: sc.exe \\$name start `"$service`"" } else { '' }
        "${name}: no end within $seconds s, stopped; the service is $state now.$advice See $log"
        return
    }
    # Confirmed only by a last line "Starting Service... True".
    $last = ($report -split "`r`n" | Where-Object { $_ }) | Select-Object -Last 1
    if ($last -ne 'Starting Service... True') {
        "${name}: restart not confirmed, see $log"
    }
}
$unconfirmed | ForEach-Object { Write-Output $_ }
if ($unconfirmed) { exit 1 }
