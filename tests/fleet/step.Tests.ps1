# The step on one machine (fleet/restart-step.ps1), which both PowerShell
# recipes run, against stand-ins of sc.exe and of the tool that a row scripts:
# the states that sc.exe queryex answers, one a call (the last one again and
# again; "lost" answers later than the step waits), the start type that qc
# answers, what sc.exe start answers, and the tool's report, time and exit
# code. Each row gives what the step must make of it. Run by Pester 5:
#   Invoke-Pester -Path tests/fleet/step.Tests.ps1

BeforeAll {
    $script:step = [System.IO.Path]::Combine($PSScriptRoot, '..', '..', 'fleet', 'restart-step.ps1')

    # sc.exe's stand-in: Windows' layout of queryex and qc, from the files of
    # its folder; every call recorded, one a line.
    $script:scStandIn = @'
#!/bin/bash
here=$(dirname "$0")
printf '%s\n' "$*" >>"$here/sc-calls"
[ "${1#\\\\}" != "$1" ] && shift
case "$1" in
    queryex)
        n=$(cat "$here/queried" 2>/dev/null || echo 0)
        echo $((n + 1)) >"$here/queried"
        answer=$(sed -n "$((n + 1))p" "$here/states")
        [ -n "$answer" ] || answer=$(tail -n 1 "$here/states")
        if [ "$answer" = lost ]; then sleep 5; exit 0; fi
        read -r state win32 specific pid <<<"$answer"
        printf '\r\nSERVICE_NAME: %s \r\n' "$2"
        printf '        TYPE               : 10  WIN32_OWN_PROCESS  \r\n'
        printf '        STATE              : %s  STATE \r\n' "$state"
        printf '                                (STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\r\n'
        printf '        WIN32_EXIT_CODE    : %s  (0x0)\r\n        SERVICE_EXIT_CODE  : %s  (0x0)\r\n' "$win32" "$specific"
        printf '        CHECKPOINT         : 0x0\r\n        WAIT_HINT          : 0x0\r\n'
        printf '        PID                : %s\r\n        FLAGS              : \r\n' "$pid" ;;
    qc)
        printf '[SC] QueryServiceConfig SUCCESS\r\n\r\nSERVICE_NAME: %s\r\n' "$2"
        printf '        TYPE               : 10  WIN32_OWN_PROCESS\r\n'
        printf '        START_TYPE         : %s   START\r\n' "$(cat "$here/start-type")" ;;
    start)
        cat "$here/start-answer"
        exit "$(cat "$here/start-code")" ;;
esac
'@
    # The tool's stand-in: its report, then its time, then its exit code.
    $script:toolStandIn = @'
#!/bin/bash
here=$(dirname "$0")
printf '%s\n' "$*" >>"$here/tool-calls"
cat "$here/report"
sleep "$(cat "$here/tool-seconds")"
exit 0
'@

    # The stand-ins of a row in a folder of its own; gives the folder.
    function New-StandIns($row) {
        $folder = Join-Path $TestDrive $row.Name.Replace(' ', '_').Replace(',', '')
        $null = New-Item -ItemType Directory -Path $folder
        foreach ($file in @{ 'sc' = $script:scStandIn; 'tool' = $script:toolStandIn }.GetEnumerator()) {
            $path = Join-Path $folder $file.Key
            [System.IO.File]::WriteAllText($path, $file.Value.Replace("`r`n", "`n"))
            [System.IO.File]::SetUnixFileMode($path, 'UserRead, UserWrite, UserExecute')
        }
        $lines = @{ 'Stop' = 'Stopping Service... '; 'Start' = 'Starting Service... ' }
        $report = "Connecting to Service Control Manager \\srv01...True`r`nOpening service Corvane Deployment Agent... True`r`n"
        foreach ($part in 'Stop', 'Start') {
            if ($row.ContainsKey($part)) { $report += "$($lines[$part])$($row[$part])`r`n" }
        }
        [System.IO.File]::WriteAllText((Join-Path $folder 'report'), $report)
        [System.IO.File]::WriteAllLines((Join-Path $folder 'states'), [string[]]$row.States)
        [System.IO.File]::WriteAllText((Join-Path $folder 'start-type'), "$(if ($row.StartType) { $row.StartType } else { 3 })")
        [System.IO.File]::WriteAllText((Join-Path $folder 'start-code'), "$(if ($row.StartCode) { $row.StartCode } else { 0 })")
        [System.IO.File]::WriteAllText((Join-Path $folder 'start-answer'), "$($row.StartAnswer)")
        [System.IO.File]::WriteAllText((Join-Path $folder 'tool-seconds'), "$(if ($row.ToolSeconds) { $row.ToolSeconds } else { 0 })")
        return $folder
    }
    # The lines that a stand-in recorded, none when it was not called.
    function Get-Calls([string]$path) {
        if (Test-Path -LiteralPath $path) { return @(Get-Content -LiteralPath $path) }
        return @()
    }
}

Describe 'the step on one machine' {
    It '<Name>' -ForEach @(
        @{ Name = 'a restart confirmed'; Stop = 'True'; Start = 'True'; States = '4 0 0 100'
           Kind = 'restarted'; Shown = ''; ToolRuns = $true; ScStarts = $false; Ended = $true }
        @{ Name = 'a stop refused'; Stop = 'False'; States = '4 0 0 100'
           Kind = 'as before'; Shown = 'state 4 RUNNING'; ToolRuns = $true; ScStarts = $false; Ended = $true }
        @{ Name = 'a slow stop, the start too early'; Stop = 'True'; Start = 'False'
           States = '3 0 0 100', '3 0 0 100', '1 0 0 0', '4 0 0 200'
           Kind = 'started again'; Shown = ''; ToolRuns = $true; ScStarts = $true; Ended = $true }
        # An exit code that Linux can carry (one byte), in Windows' words.
        @{ Name = 'a start refused'; Stop = 'True'; Start = 'False'; States = '1 0 0 0'; StartCode = 5
           StartAnswer = "[SC] StartService FAILED 5:`r`n`r`n  Access is denied.  `r`n"
           Kind = 'still'; Shown = 'state 1 STOPPED'; ToolRuns = $true; ScStarts = $true; Ended = $true
           StartFailed = 'sc.exe start: exit code 5, [SC] StartService FAILED 5:, Access is denied.' }
        @{ Name = 'a start pending, then stopped'; Stop = 'True'; Start = 'True'; States = '2 0 0 300', '1 1066 3 0'
           Kind = 'not up'; Shown = ''; ToolRuns = $true; ScStarts = $false; Ended = $true
           NotUp = 'state 1 STOPPED, exit code 1066, service exit code 3' }
        @{ Name = 'a disabled agent'; StartType = 4; States = '4 0 0 100'
           Kind = 'disabled'; Shown = 'state 4 RUNNING'; ToolRuns = $false; ScStarts = $false; Ended = $false }
        @{ Name = 'a run past its time bound'; ToolSeconds = 30; Seconds = 1; States = '4 0 0 100'
           Kind = 'as before'; Shown = 'state 4 RUNNING'; ToolRuns = $true; ScStarts = $false; Ended = $false }
        @{ Name = 'a lost answer'; Stop = 'False'; States = 'lost'
           Kind = 'still'; Shown = 'state unknown: sc.exe queryex: no answer within 1 s'; ToolRuns = $true
           ScStarts = $false; Ended = $true }
        @{ Name = 'what it would do'; WhatIf = $true; States = '4 0 0 100'
           Kind = 'would restart'; Shown = 'state 4 RUNNING'; ToolRuns = $false; ScStarts = $false; Ended = $false }
    ) {
        $row = $_
        $folder = New-StandIns $row
        $arguments = @{ Exe = (Join-Path $folder 'tool'); Machine = 'srv01'; Sc = (Join-Path $folder 'sc')
                        Seconds = $(if ($row.Seconds) { $row.Seconds } else { 10 }); WaitSeconds = 3; SettleSeconds = 0
                        ScSeconds = 1; OemCodePage = 437; AnsiCodePage = 1252; WhatIf = [bool]$row.WhatIf }
        $done = & $script:step @arguments

        $done.kind | Should -Be $row.Kind
        $done.shown | Should -Be $row.Shown
        $done.not_up | Should -Be "$($row.NotUp)"
        $done.start_failed | Should -Be "$($row.StartFailed)"
        $done.ended | Should -Be $row.Ended
        $tool = Get-Calls (Join-Path $folder 'tool-calls')
        $sc = Get-Calls (Join-Path $folder 'sc-calls')
        # The tool is given the machine as the list wrote it, sc.exe as \\NAME.
        $tool | Should -Be $(if ($row.ToolRuns) { @('srv01') } else { @() })
        $sc | Should -Contain '\\srv01 qc Corvane Deployment Agent'
        ($sc -contains '\\srv01 start Corvane Deployment Agent') | Should -Be $row.ScStarts
    }
}
