<#
    The restart of the Corvane Deployment Agent on one machine, for both
    PowerShell recipes: restart-all.ps1 runs it for each machine of its list
    (the tool and sc.exe given \\MACHINE), and restart.yml sends it as each
    host's script, where it runs on the host itself. It holds nothing that
    Windows PowerShell 5.1 cannot parse.

    It runs the tool, ended after -Seconds; where the report does not
    confirm the restart, it waits for a stop and starts the service again
    (unless -Recover is false); a start that was accepted must settle (still
    RUNNING in the same process after -SettleSeconds). A disabled agent is
    left alone. With -Folder, -Bytes and -Sha256 (the playbook's), it first
    makes the exe's folder for Administrators and SYSTEM alone (or refuses
    one that others can write), holds the host's mutex, puts the exe there
    when its bytes differ, and runs it held open against writes until it has
    started. With -Log, the report is written there (standard error appended
    in the report's code page); else both outputs are in the result, as
    base64. Each sc.exe call is ended after -ScSeconds (30). With -WhatIf
    it changes nothing and says what it would do.

    What became of the machine is one hashtable: under Ansible its result
    ($Ansible.Result), else written to the pipeline. Its kind is one of
    disabled, would restart, would fail, restarted, started (not running
    before), not up (started but not running: not_up says how), started
    again, as before (running, not restarted) and still (not running); or
    empty, with problem or the stage it came to, where it did not run.
#>
[CmdletBinding(SupportsShouldProcess)]
param([string]$Exe, [string]$Machine = '', [string]$Folder = '', [string]$Bytes = '', [string]$Sha256 = '',
      [int]$Seconds = 120, [int]$WaitSeconds = 60, [int]$SettleSeconds = 5, [bool]$Recover = $true, [string]$Sc = '',
      [string]$Log = '', [int]$AnsiCodePage = 0, [int]$OemCodePage = 0, [int]$ScSeconds = 30)
$ErrorActionPreference = 'Stop'
# stage: how far it came, for a failure of the script itself.
$result = @{ stage = 'folder'; made_folder = $false; copied = $false; started = $false; ended = $false
             problem = ''; kind = ''; shown = ''; start_failed = ''; not_up = ''; confirmed = $false; state = 0
             rc = $null; stdout = ''; stderr = ''; process = 0; exit_code = 0; service_exit_code = 0; log = $Log }
$changed = $false
if (-not $Sc) { $Sc = Join-Path $env:SystemRoot 'System32\sc.exe' }
if (-not $OemCodePage) { $OemCodePage = (Get-Culture).TextInfo.OEMCodePage }
if (-not $AnsiCodePage) { $AnsiCodePage = (Get-Culture).TextInfo.ANSICodePage }
$oem = [System.Text.Encoding]::GetEncoding($OemCodePage)
$ansi = [System.Text.Encoding]::GetEncoding($AnsiCodePage)
$service = 'Corvane Deployment Agent'
# sc.exe names the machine as \\NAME, the tool as the list wrote it (NAME
# or \\NAME); on the host itself, neither names one.
$target = @(if ($Machine) { "\\$($Machine.TrimStart('\'))" })
$named = @(if ($Machine) { $Machine })
$stateNames = @{ 1 = 'STOPPED'; 2 = 'START_PENDING'; 3 = 'STOP_PENDING'; 4 = 'RUNNING'
                 5 = 'CONTINUE_PENDING'; 6 = 'PAUSE_PENDING'; 7 = 'PAUSED' }
$script:status = @{ Win32 = 0; Specific = 0; Process = 0 }
$script:stateProblem = ''
$script:notUp = ''

# A program's start, each argument one argument of it, whatever it holds:
# given one by one where .NET can (PowerShell 7), else quoted as Windows
# splits a command line (every argument here is a machine name, a verb or
# the service's name, none of them ending in a backslash).
function New-Start([string]$file, [string[]]$arguments) {
    $start = New-Object System.Diagnostics.ProcessStartInfo $file
    if ($start.PSObject.Properties['ArgumentList']) {
        foreach ($argument in $arguments) { $start.ArgumentList.Add($argument) }
    } else {
        $start.Arguments = ($arguments | ForEach-Object { '"' + $_.Replace('"', '\"') + '"' }) -join ' '
    }
    $start.UseShellExecute = $false
    $start.RedirectStandardOutput = $true
    $start.RedirectStandardError = $true
    return $start
}
# A started program with both outputs copied into the streams given, ended
# (with what it started) after $bound seconds; whether it ended by itself,
# and its exit code.
function Wait-Bounded($run, [System.IO.Stream]$out, [System.IO.Stream]$err, [int]$bound) {
    try {
        $copies = [System.Threading.Tasks.Task[]]@(
            $run.StandardOutput.BaseStream.CopyToAsync($out), $run.StandardError.BaseStream.CopyToAsync($err))
        $ended = $run.WaitForExit([Math]::Max($bound, 1) * 1000)
        if (-not $ended) {
            # It may end by itself between the wait and the kill: .NET
            # Framework then says Win32Exception, .NET InvalidOperationException.
            # .NET Framework has no Kill(bool), and ends the program alone.
            try {
                try { $run.Kill($true) } catch [System.Management.Automation.MethodException] { $run.Kill() }
            } catch [System.InvalidOperationException], [System.ComponentModel.Win32Exception] { }
        }
        $run.WaitForExit()
        $null = [System.Threading.Tasks.Task]::WaitAll($copies, 10000)
        $code = if ($ended) { $run.ExitCode } else { $null }
        return $ended, $code
    } finally {
        $run.Dispose()
    }
}
function Invoke-Bounded([string]$file, [string[]]$arguments, [System.IO.Stream]$out, [System.IO.Stream]$err,
                        [int]$bound) {
    return Wait-Bounded ([System.Diagnostics.Process]::Start((New-Start $file $arguments))) $out $err $bound
}
# A program's both outputs, as text, with its ending.
function Invoke-Text([string]$file, [string[]]$arguments, [int]$bound) {
    $out, $err = (New-Object System.IO.MemoryStream), (New-Object System.IO.MemoryStream)
    $ended, $code = Invoke-Bounded $file $arguments $out $err $bound
    return $ended, $code, ($oem.GetString($out.ToArray()) + $oem.GetString($err.ToArray()))
}
# What sc.exe said when it failed: its exit code and its lines, trimmed.
function Show-Failed([string]$verb, $ended, $code, [string]$text) {
    if (-not $ended) { return "sc.exe ${verb}: no answer within $ScSeconds s" }
    return (@("sc.exe ${verb}: exit code $code") + @($text -split "`r?`n" | ForEach-Object { $_.Trim() } |
            Where-Object { $_ })) -join ', '
}
# The SHA-256 of bytes or of a stream, as stat gives it on the control node.
function Get-Sha256($data) {
    return [System.BitConverter]::ToString(
        [System.Security.Cryptography.SHA256]::Create().ComputeHash($data)).Replace('-', '').ToLowerInvariant()
}
# The numbers of sc.exe's lines "label : number", in their order: its
# labels are translated on other languages of Windows, its layout is not.
function Get-LabelNumbers([string]$text) {
    return @([regex]::Matches($text, '(?m)^[ \t]*\S[^:\r\n]*:[ \t]+(\d+)\s') | ForEach-Object { [long]$_.Groups[1].Value })
}
# The service's state by its number: of those lines, the second is the
# state, after the type, then the two exit codes, and the last the process.
# 0 when it cannot be read, the reason in $script:stateProblem.
function Get-ServiceState {
    $ended, $code, $text = Invoke-Text $Sc ($target + @('queryex', $service)) $ScSeconds
    $numbers = Get-LabelNumbers $text
    if ($ended -and $code -eq 0 -and $numbers.Count -ge 5) {
        $script:status = @{ Win32 = $numbers[2]; Specific = $numbers[3]; Process = $numbers[-1] }
        return [int]$numbers[1]
    }
    $script:stateProblem = Show-Failed 'queryex' $ended $code $text
    return 0
}
# Waits, at most until the deadline, for one of the states; gives the last read.
function Wait-ServiceState([int[]]$wanted, [datetime]$deadline) {
    while ($true) {
        $state = Get-ServiceState
        if ($state -in $wanted -or $state -eq 0 -or [datetime]::UtcNow -ge $deadline) { return $state }
        Start-Sleep -Seconds 1
    }
}
function Show-State([int]$state) {
    if ($state -eq 0) { return "state unknown: $script:stateProblem" }
    $label = $stateNames[$state]
    return "state $state $(if ($label) { $label } else { 'OTHER' })"
}
# A service whose start was accepted: waited for while START_PENDING, then
# RUNNING, and still RUNNING in the same process after the settle time;
# what it is else in $script:notUp, with the exit code that the SCM gives
# for its last stop.
function Test-StaysUp([datetime]$deadline) {
    $state = Wait-ServiceState @(4, 1) $deadline
    if ($state -eq 4) {
        $first = $script:status.Process
        if ($SettleSeconds -gt 0) {
            Start-Sleep -Seconds $SettleSeconds
            $state = Get-ServiceState
        }
        if ($state -eq 4 -and $script:status.Process -eq $first) { return $true }
    }
    $exit = if ($state -eq 0) { '' }
            elseif ($script:status.Win32 -eq 1066) { ", exit code 1066, service exit code $($script:status.Specific)" }
            elseif ($script:status.Win32 -ne 0) { ", exit code $($script:status.Win32)" } else { '' }
    $script:notUp = if ($state -eq 4) { "state 4 RUNNING, in process $($script:status.Process), not $first" }
                    else { "$(Show-State $state)$exit" }
    return $false
}
# The exception's own message, not PowerShell's words around it.
function Get-Message($record) {
    $message = $record.Exception.InnerException.Message
    if (-not $message) { $message = $record.Exception.Message }
    return $message
}

# The folder of the exe (the playbook's): made for Administrators and
# SYSTEM alone, or, when it is there, refused unless only they can write it.
# Gives whether the step goes on.
function Set-Folder {
    $onWindows = [System.Environment]::OSVersion.Platform -eq 'Win32NT'
    # One play at a time on a host: the step of a second play finds the
    # host's mutex held and does nothing. The system lets it go with the
    # process that held it, however that ends. The hosts of the playbook's
    # test share one machine: each has its own, by folder.
    $lockName = if ($onWindows) { 'Global\svcrestart-Corvane-Deployment-Agent' }
                else { 'Global\svcrestart-' + (Get-Sha256 ([System.Text.Encoding]::UTF8.GetBytes($Folder))) }
    $script:hostLock = New-Object System.Threading.Mutex($false, $lockName)
    $holds = $false
    try { $holds = $script:hostLock.WaitOne(0) } catch [System.Threading.AbandonedMutexException] { $holds = $true }
    if (-not $holds) {
        $result.problem = 'another play is restarting the agent on this host: run this one again once it has ended'
        return $false
    }
    $exists = Test-Path -LiteralPath $Folder -PathType Container
    if (-not $exists -and (Test-Path -LiteralPath $Folder)) {
        $result.problem = "$Folder is a file, not a folder"
        return $false
    }
    $others = @()
    if (-not $exists) {
        $script:changed = $true
        $result.made_folder = $true
    }
    if (-not $exists -and $PSCmdlet.ShouldProcess($Folder, 'make, for Administrators and SYSTEM alone')) {
        if ($onWindows) {
            $rights = [System.Security.AccessControl.DirectorySecurity]::new()
            $rights.SetAccessRuleProtection($true, $false)
            foreach ($sid in 'S-1-5-32-544', 'S-1-5-18') {
                $rights.AddAccessRule([System.Security.AccessControl.FileSystemAccessRule]::new(
                    [System.Security.Principal.SecurityIdentifier]$sid, 'FullControl',
                    'ContainerInherit, ObjectInherit', 'None', 'Allow'))
            }
            $rights.SetOwner([System.Security.Principal.SecurityIdentifier]'S-1-5-32-544')
            # Made with its rights: there is no moment at which it has others.
            $null = [System.IO.Directory]::CreateDirectory($Folder, $rights)
        } else {
            # The hosts of the playbook's test are folders of a Linux
            # machine, whose owner is the administrator.
            $null = [System.IO.Directory]::CreateDirectory($Folder, [System.IO.UnixFileMode]'UserRead, UserWrite, UserExecute')
        }
    } elseif ($exists -and $onWindows) {
        # Its owner and every right that allows writing, adding, deleting
        # or changing rights must be an administrator's or the system's:
        # Administrators, SYSTEM, TrustedInstaller, and the owner of what
        # they make in it (CREATOR OWNER).
        $trusted = 'S-1-5-32-544', 'S-1-5-18', 'S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464', 'S-1-3-0'
        $rights = [System.IO.DirectoryInfo]::new($Folder).GetAccessControl()
        $owner = $rights.GetOwner([System.Security.Principal.SecurityIdentifier]).Value
        # The specific rights, and GENERIC_WRITE and GENERIC_ALL, which an
        # inherited right can carry unmapped.
        $writing = [long][System.Security.AccessControl.FileSystemRights]'WriteData, AppendData, WriteExtendedAttributes, WriteAttributes, Delete, DeleteSubdirectoriesAndFiles, ChangePermissions, TakeOwnership' -bor 0x50000000
        $others = @($rights.GetAccessRules($true, $true, [System.Security.Principal.SecurityIdentifier]) |
            Where-Object { $_.AccessControlType -eq 'Allow' -and (([long]$_.FileSystemRights -band $writing) -ne 0) -and
                           $_.IdentityReference.Value -notin $trusted } |
            ForEach-Object { $_.IdentityReference.Value })
        if ($owner -notin $trusted) { $others = @("the owner $owner") + $others }
    } elseif ($exists) {
        $mode = [System.IO.File]::GetUnixFileMode($Folder)
        $others = @(if ($mode -band [System.IO.UnixFileMode]'GroupWrite, OtherWrite') { "others (mode $mode)" })
    }
    if ($others) {
        $result.problem = "$Folder can be written by $(($others | Select-Object -Unique) -join ', '), " +
            "not only by Administrators and SYSTEM: the exe there could be replaced before it runs"
        return $false
    }
    return $true
}

# The exe (the playbook's): put there when its bytes differ. Opened without
# truncating and shared with none, so that a file that a program holds open
# is refused before it is changed; a read-only one is replaced, as Copy-Item
# -Force does. Gives whether the step goes on.
function Set-Exe {
    $wanted = [Convert]::FromBase64String($Bytes)
    $sent = Get-Sha256 $wanted
    if ($sent -ne $Sha256) {
        $result.problem = "the bytes sent have the SHA-256 $sent, not $Sha256"
        return $false
    }
    $there = ''
    if (Test-Path -LiteralPath $Exe -PathType Leaf) {
        $stream = [System.IO.File]::Open($Exe, 'Open', 'Read', 'ReadWrite')
        try {
            $there = Get-Sha256 $stream
        } finally {
            $stream.Dispose()
        }
    }
    if ($there -eq $Sha256) { return $true }
    $script:changed = $true
    $result.copied = $true
    if ($WhatIfPreference) { return $true }
    try {
        if ($there) { [System.IO.File]::SetAttributes($Exe, 'Normal') }
        $stream = [System.IO.File]::Open($Exe, 'OpenOrCreate', 'Write', 'None')
        try {
            $stream.SetLength(0)
            $stream.Write($wanted, 0, $wanted.Length)
        } finally {
            $stream.Dispose()
        }
        # The hosts of the playbook's test are folders of a Linux machine,
        # where a program is run by its mode.
        if ([System.Environment]::OSVersion.Platform -ne 'Win32NT') {
            [System.IO.File]::SetUnixFileMode($Exe, 'UserRead, UserWrite, UserExecute')
        }
    } catch {
        $result.problem = Get-Message $_
        return $false
    }
    return $true
}

# The tool's run: started (with -Sha256, held open from the check to the
# start, shared for reading alone: nothing can write, rename or delete the
# file in between), its report into the log or kept, ended after -Seconds.
# Gives whether it ended by itself, and its report's text.
function Invoke-Tool {
    $out = New-Object System.IO.MemoryStream
    $err = New-Object System.IO.MemoryStream
    $file = $null
    try {
        if ($Log) { $file = [System.IO.File]::Create($Log) }
        $run = $null
        $held = if ($Sha256) { [System.IO.File]::Open($Exe, 'Open', 'Read', 'Read') }
        try {
            if ($held) {
                $sum = Get-Sha256 $held
                if ($sum -ne $Sha256) { throw "the SHA-256 of $Exe is $sum, not $Sha256" }
            }
            $run = [System.Diagnostics.Process]::Start((New-Start $Exe $named))
        } finally {
            if ($held) { $held.Dispose() }
        }
        $result.started = $true
        $ended, $code = Wait-Bounded $run $(if ($file) { $file } else { $out }) $err $Seconds
        $result.ended = $ended
        if ($ended) { $result.rc = $code }
        if ($file) {
            # Standard error, in the OEM code page, is appended in the report's.
            $file.Flush()
            $bytes = $ansi.GetBytes($oem.GetString($err.ToArray()))
            $file.Write($bytes, 0, $bytes.Length)
            $file.Dispose()
            $file = $null
            $report = [System.IO.File]::ReadAllText($Log, $ansi)
        } else {
            $result.stdout = [Convert]::ToBase64String($out.ToArray())
            $result.stderr = [Convert]::ToBase64String($err.ToArray())
            # Its prompts and words are ASCII in every code page.
            $report = [System.Text.Encoding]::ASCII.GetString($out.ToArray())
        }
        return $ended, $report
    } catch {
        $result.problem = Get-Message $_
        return $true, ''
    } finally {
        if ($file) { $file.Dispose() }
    }
}

function Invoke-Step {
    if ($Bytes) {
        if (-not (Set-Folder)) { return }
        $result.stage = 'copy'
        if (-not (Set-Exe)) { return }
    }
    $result.stage = 'run'

    # A disabled agent is left alone: its start would be refused, so a
    # stop would take it down. Its start type is the second "label :
    # number" line of sc.exe qc, in every language.
    $ended, $code, $text = Invoke-Text $Sc ($target + @('qc', $service)) $ScSeconds
    $numbers = Get-LabelNumbers $text
    if ($ended -and $code -eq 0 -and $numbers.Count -ge 2 -and $numbers[1] -eq 4) {
        $result.kind = 'disabled'
        $result.state = Get-ServiceState
        $result.shown = Show-State $result.state
        return
    }
    if ($WhatIfPreference) {
        # What the run would find, and no more.
        $result.state = Get-ServiceState
        $result.kind = if ($result.state -eq 0) { 'would fail' } else { 'would restart' }
        $result.shown = Show-State $result.state
        return
    }
    $script:changed = $true
    $ended, $report = Invoke-Tool
    $lines = $report -split "`r`n"
    if ($lines -contains 'Starting Service... True') {
        $result.confirmed = $true
        if (Test-StaysUp ([datetime]::UtcNow.AddSeconds($WaitSeconds))) {
            $result.kind = if ($lines -contains 'Stopping Service... True') { 'restarted' } else { 'started' }
            $result.state = 4
        } else {
            $result.kind, $result.not_up = 'not up', $script:notUp
        }
        return
    }
    # Not confirmed: the service as it is, waited for and started again.
    $state = Get-ServiceState
    if (-not $ended -and $state -eq 4) {
        # The run was ended inside its stop request, which may still be on
        # its way: a service has up to 30 s to answer a control.
        $state = Wait-ServiceState @(1, 3) ([datetime]::UtcNow.AddSeconds($WaitSeconds))
    }
    if ($Recover -and $state -in 1, 3) {
        $deadline = [datetime]::UtcNow.AddSeconds($WaitSeconds)
        $state = Wait-ServiceState @(1) $deadline
        if ($state -eq 1) {
            $ended, $code, $text = Invoke-Text $Sc ($target + @('start', $service)) $ScSeconds
            if ($ended -and $code -eq 0) {
                # A service that stops again did not start: no use waiting on.
                if (Test-StaysUp $deadline) {
                    $result.kind, $result.state = 'started again', 4
                } else {
                    $result.kind, $result.not_up = 'not up', $script:notUp
                }
                return
            }
            $result.start_failed = Show-Failed 'start' $ended $code $text
            $state = Get-ServiceState
        }
    } elseif ($state -eq 2) {
        $state = Wait-ServiceState @(4) ([datetime]::UtcNow.AddSeconds($WaitSeconds))
    }
    $result.kind = if ($state -eq 4) { 'as before' } else { 'still' }
    $result.state = $state
    $result.shown = Show-State $state
}

$underAnsible = [bool](Get-Variable -Name Ansible -ErrorAction SilentlyContinue)
try {
    Invoke-Step
} finally {
    $result.process = $script:status.Process
    $result.exit_code, $result.service_exit_code = $script:status.Win32, $script:status.Specific
    if ($script:hostLock) { $script:hostLock.Dispose() }
    # Ansible's module gives the script the variable $Ansible.
    if ($underAnsible) {
        $Ansible.Changed = $changed
        $Ansible.Result = $result
    }
}
if (-not $underAnsible) { [pscustomobject]$result }
