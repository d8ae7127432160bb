# PowerShell 7: one run of svcrestart.exe per machine named in machines.txt,
# at most $Parallel at a time, each run given at most $Seconds, each report
# kept in MACHINE.log beside the script, and a line for every machine whose
# restart the report does not confirm.
param([string]$List = 'machines.txt', [int]$Parallel = 8, [int]$Seconds = 120)

$tool = Join-Path $PSScriptRoot 'svcrestart.exe'
Get-Content (Join-Path $PSScriptRoot $List) | Where-Object { $_.Trim() } | ForEach-Object -Parallel {
    $machine = $_.Trim()
    $log = Join-Path $using:PSScriptRoot "$machine.log"
    $run = Start-Process -FilePath $using:tool -ArgumentList $machine -NoNewWindow -PassThru `
        -RedirectStandardOutput $log -RedirectStandardError "$log.err"
    # The tool sets no time limit of its own.
    if (-not $run.WaitForExit($using:Seconds * 1000)) {
        $run.Kill()
        "${machine}: no end within $($using:Seconds) s, see $log"
        return
    }
    # The report is in the ANSI code page of this machine.
    if ((Get-Content $log) -notcontains 'Starting Service... True') {
        "${machine}: restart not confirmed, see $log"
    }
} -ThrottleLimit $Parallel
