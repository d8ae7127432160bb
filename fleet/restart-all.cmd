@echo off
rem One run of svcrestart.exe per machine named in machines.txt, one after
rem the other: one name a line, NAME or \\NAME, read as UTF-8 (with or
rem without a byte order mark) or UTF-16 with one, through Windows
rem PowerShell; where PowerShell gives nothing, through "type", which reads
rem UTF-16 with its byte order mark and any other file in the OEM code page
rem of the console. Blanks and tabs around a name, empty lines and lines
rem that start with # or ; are passed over, and a machine named twice (as
rem \\NAME, or in other capitals) is restarted once. Each report, standard
rem error included, is kept in NAME.log.
rem
rem When a report does not confirm the restart (no line "Starting Service...
rem True"), the machine's Service Control Manager is asked for the service's
rem state, by its number. A service that is stopped, or still stopping, is
rem waited for (about a minute at most) and started again, unless the first
rem argument is /norecovery. A start that the service refuses ends the wait
rem at once, with sc.exe's answer in the machine's line.
rem
rem A start that was accepted is not yet a service that runs: once started,
rem by the tool or by this file, the service is waited for while it is
rem START_PENDING (about a minute at most), and must then be RUNNING, and
rem still RUNNING in the same process after SVCRESTART_SETTLE seconds (5; 0
rem looks once, at once). A service that fails in its start-up is "started
rem but not running", with its state and the exit code that the Service
rem Control Manager gives for it.
rem
rem A name that holds a percent sign or an exclamation mark is not run (cmd
rem would take it for another name): its line says so, and it counts as not
rem running.
rem
rem One line per machine, then a summary, on standard output and in
rem summary.txt beside this file (a scheduled task discards standard output).
rem summary.txt says at the start of the run that it has not finished, gets
rem each machine's line as it comes, and is replaced at the end:
rem     NAME: restarted
rem     NAME: not running before, started
rem     NAME: left stopped by the restart, started again (WHY, see LOG)
rem     NAME: not restarted, running as before (state 4 RUNNING) (WHY, see LOG)
rem     NAME: still not running (state N NAME): start it with ... (WHY, see LOG)
rem     NAME: started but not running (state N NAME, exit code E): start it with ... (WHY, see LOG)
rem     NAME: not run: ...
rem The exit code is 0 when every machine was restarted (the first three
rem lines), 1 when a machine's service is not known to be running at the end
rem or the list is missing or names no machine, and 2 when every machine
rem runs but some were not restarted.
rem
rem svcrestart.exe, machines.txt and the logs lie beside this file, wherever
rem it is started from (a scheduled task starts in System32). The tools are
rem found by their full paths, so that no other find or sc on PATH is taken;
rem SVCRESTART_SC names another sc.exe. Its files of the moment lie in a
rem folder of its own under %%TEMP%%, made by mkdir, which fails when the name
rem is taken: two runs started in the same second never share one.
rem
rem The folder's path may hold blanks, parentheses and "&": no variable
rem is expanded inside a parenthesized block, and the lines are written with
rem delayed expansion, which takes the values as they are. There is no goto:
rem Wine's cmd, on which this is tried, loses its place in called routines
rem after one.
setlocal EnableExtensions DisableDelayedExpansion
set "here=%~dp0"
set "find=%SystemRoot%\System32\find.exe"
set "ping=%SystemRoot%\System32\ping.exe"
set "sc=%SystemRoot%\System32\sc.exe"
if defined SVCRESTART_SC set "sc=%SVCRESTART_SC%"
set "service=Corvane Deployment Agent"
set "recover=1"
if /i "%~1"=="/norecovery" set "recover=0"
set "settle=5"
if defined SVCRESTART_SETTLE set /a "settle=SVCRESTART_SETTLE"
if %settle% lss 0 set "settle=0"
set "summary=%here%summary.txt"
set "count=0"
set "running=0"
set "down="
set "same="
set "kept=0"
set "odd=0"
echo.restart-all.cmd started %DATE% %TIME% and has not finished> "%summary%"
set "work="
for /l %%i in (1,1,100) do if not defined work call :make_work
set "why=no folder of its own could be made in %TEMP%"
if not defined work call :no_list
if not defined work exit /b 1
set "final=%work%\summary.txt"
set "seen=%work%\seen"
set "list=%work%\list.txt"
set "answer=%work%\answer.txt"
set "why=the list of machines cannot be read"
if not exist "%here%machines.txt" call :no_list
if not exist "%here%machines.txt" exit /b 1
type nul > "%final%"
mkdir "%seen%"
rem Read through Windows PowerShell, which decodes UTF-8 with or without a
rem byte order mark and UTF-16 with one; where it gives nothing (blocked by
rem a policy, or a stub such as Wine's), through type, which decodes UTF-16.
rem Neither inside the for: the command of a for takes no path with "&".
set "SVCRESTART_LIST=%here%machines.txt"
"%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -Command "Get-Content -LiteralPath $env:SVCRESTART_LIST -Encoding UTF8" > "%list%" 2> nul
for %%s in ("%list%") do if %%~zs==0 type "%here%machines.txt" > "%list%"
rem The line is handed over in a variable: call would expand any %%...%% in it.
for /f "usebackq tokens=* delims= 	" %%m in ("%list%") do (set "line=%%m" & call :restart)
set "why=the list of machines names no machine"
if "%count%%odd%"=="00" call :no_list
if "%count%%odd%"=="00" exit /b 1
call :summary
call :summary >> "%final%"
type "%final%" > "%summary%"
rd /s /q "%work%" 2> nul
if defined down exit /b 1
if not "%odd%"=="0" exit /b 1
if defined same exit /b 2
exit /b 0

:no_list
call :tell_no_list
call :tell_no_list > "%summary%"
if defined work rd /s /q "%work%" 2> nul
exit /b 0
:tell_no_list
setlocal EnableDelayedExpansion
echo.restart-all.cmd: !why!: !here!machines.txt
endlocal
exit /b 0

rem A folder of its own: mkdir fails when another run has the name. Its
rem errorlevel is read on a line of its own (Wine's cmd runs what follows
rem "&&" after a failed mkdir), from 0 (ver), as mkdir may leave it alone
rem on success.
:make_work
set "try=%TEMP%\svcrestart-%RANDOM%-%RANDOM%"
ver > nul
mkdir "%try%" 2> nul
if not errorlevel 1 set "work=%try%"
exit /b 0

:restart
set "machine=%line%"
rem Tabs as blanks: an "if" takes a tab between quotes for a separator.
if defined machine set "machine=%machine:	= %"
for /l %%i in (1,1,32) do call :trim
if not defined machine exit /b 0
if "%machine:~0,1%"=="#" exit /b 0
if "%machine:~0,1%"==";" exit /b 0
call :unsafe
if defined unsafe call :refuse
if defined unsafe exit /b 0
rem \\NAME names the same machine; its log is NAME.log, not a network path.
set "name=%machine:\=%"
rem Named before, in whatever capitals: a file of that name in a folder of
rem its own (file names ignore case).
if exist "%seen%\%name%" exit /b 0
type nul > "%seen%\%name%"
set "log=%here%%name%.log"
set /a count+=1
"%here%svcrestart.exe" "%machine%" > "%log%" 2>&1
"%find%" "Starting Service... True" "%log%" > nul
if errorlevel 1 (call :unconfirmed) else call :confirmed
exit /b 0

rem Whether the line holds a percent sign or an exclamation mark, looked
rem for by find in the line as written with and without delayed expansion:
rem Windows' cmd gives it as it is both ways, Wine's cmd, on which this is
rem tried, only with delayed expansion when it holds "%%" and only without when
rem it holds "!". The form that holds the sign is kept, to be said.
:unsafe
set "unsafe="
setlocal EnableDelayedExpansion
> "%work%\delayed.txt" echo.!line!
endlocal
> "%work%\plain.txt" echo.%line%
"%find%" "!" "%work%\plain.txt" > nul
if not errorlevel 1 set "unsafe=%work%\plain.txt"
if defined unsafe exit /b 0
"%find%" "%%" "%work%\delayed.txt" > nul
if not errorlevel 1 set "unsafe=%work%\delayed.txt"
exit /b 0
:refuse
set /a odd+=1
call :say refused
exit /b 0
rem Said from the file, never through a variable that cmd would expand.
:tell_refused
for /f "usebackq tokens=* delims= 	" %%n in ("%unsafe%") do echo.%%n: not run: the name holds a percent sign or an exclamation mark, which cmd would change
exit /b 0

rem One blank off each end of the name (for /f takes the blanks at its
rem start away on Windows, but not in Wine's cmd).
:trim
if not defined machine exit /b 0
if "%machine:~-1%"==" " set "machine=%machine:~0,-1%"
if not defined machine exit /b 0
if "%machine:~0,1%"==" " set "machine=%machine:~1%"
exit /b 0

:confirmed
set "said=restarted"
"%find%" "Stopping Service... True" "%log%" > nul
if errorlevel 1 set "said=not running before, started"
call :stays_up
if "%up%"=="0" call :add_down
if "%up%"=="0" call :say not_up_accepted
if "%up%"=="0" exit /b 0
set /a running+=1
call :say confirmed
exit /b 0

rem A service whose start was accepted: waited for while START_PENDING, then
rem RUNNING, and still RUNNING in the same process after the settle time.
rem up is 1 when it is; else notup says what it is.
:stays_up
set "up=0"
call :wait 4 1
set "first=%pid%"
if "%state%"=="4" if not "%settle%"=="0" call :settle
if "%state%"=="4" if "%pid%"=="%first%" set "up=1"
if "%up%"=="1" exit /b 0
call :shown
set "notup=%shown%"
if "%state%"=="4" set "notup=%shown%, in process %pid%, not %first%"
if "%state%"=="0" exit /b 0
if "%state%"=="4" exit /b 0
if not "%win32%"=="0" set "notup=%notup%, exit code %win32%"
if "%win32%"=="1066" set "notup=%notup%, service exit code %specific%"
exit /b 0
:settle
set /a "pings=settle+1"
"%ping%" -n %pings% 127.0.0.1 > nul
call :state
exit /b 0

:unconfirmed
set "what=restart not confirmed"
set "again=0"
set "notup="
set "refused="
call :state
if "%state%"=="2" call :wait 4
set "stopped=0"
if "%state%"=="1" set "stopped=%recover%"
if "%state%"=="3" set "stopped=%recover%"
if "%stopped%"=="1" call :start_again
call :shown
set "kind=still"
if "%state%"=="4" set "kind=as_before"
if "%again%"=="1" set "kind=again"
if defined notup set "kind=not_up"
if "%kind%"=="still" call :add_down
if "%kind%"=="not_up" call :add_down
if "%kind%"=="as_before" call :add_same
if "%kind%"=="as_before" set /a running+=1
if "%kind%"=="again" set /a running+=1
call :say %kind%
exit /b 0

:start_again
call :wait 1
if "%state%"=="1" call :start_it
exit /b 0
:start_it
set "up=0"
"%sc%" "\\%name%" start "%service%" > "%answer%" 2>&1
if errorlevel 1 (call :start_refused) else call :stays_up
del "%answer%" 2> nul
if "%up%"=="1" set "again=1"
exit /b 0
rem sc.exe's answer, its lines joined, in the machine's line; no wait.
:start_refused
set "refused=; the start failed: sc.exe start:"
for /f "usebackq tokens=* delims= " %%a in ("%answer%") do call :refused_line "%%a"
call :state
exit /b 0
:refused_line
set "refused=%refused% %~1"
exit /b 0

:add_same
set /a kept+=1
set "sep=, "
if not defined same set "sep="
set "same=%same%%sep%%name%"
exit /b 0

:add_down
set "sep=, "
if not defined down set "sep="
set "down=%down%%sep%%name%"
exit /b 0

rem The service's state by its number: sc.exe's labels are translated on
rem other languages of Windows, its layout is not. Of the lines with a
rem colon and a value, the third is the state ("SERVICE_NAME:", the type,
rem the state), the next two the exit codes, the last the process; the
rem state is 0 when it cannot be read.
:state
set "state=0"
set "win32=0"
set "specific=0"
set "pid=0"
set "fields=0"
set "value="
set "looked=%work%\state.txt"
"%sc%" "\\%name%" queryex "%service%" > "%looked%" 2> nul
for /f "usebackq tokens=1,* delims=:" %%a in ("%looked%") do call :field "%%b"
del "%looked%" 2> nul
if %fields% lss 8 exit /b 0
if defined value for /f "tokens=1" %%n in ("%value%") do set "state=%%n"
exit /b 0
:field
if "%~1"=="" exit /b 0
set /a fields+=1
for /f "tokens=1" %%n in ("%~1") do call :field_value %%n
exit /b 0
:field_value
if "%fields%"=="3" set "value=%1"
if "%fields%"=="4" set "win32=%1"
if "%fields%"=="5" set "specific=%1"
set "pid=%1"
exit /b 0

rem Waits for the state %1 (or %2), a minute or so at most: 30 looks, 2 s apart.
:wait
set "waited=0"
for /l %%t in (1,1,30) do call :look %1 %2
exit /b 0
:look
if "%waited%"=="1" exit /b 0
call :state
set "waited=1"
if "%state%"=="%~1" exit /b 0
if "%state%"=="%~2" exit /b 0
if "%state%"=="0" exit /b 0
set "waited=0"
"%ping%" -n 3 127.0.0.1 > nul
exit /b 0

:shown
set "shown=state unknown: sc.exe query gave no state"
if not "%state%"=="0" set "shown=state %state% OTHER"
if "%state%"=="1" set "shown=state 1 STOPPED"
if "%state%"=="2" set "shown=state 2 START_PENDING"
if "%state%"=="3" set "shown=state 3 STOP_PENDING"
if "%state%"=="4" set "shown=state 4 RUNNING"
if "%state%"=="5" set "shown=state 5 CONTINUE_PENDING"
if "%state%"=="6" set "shown=state 6 PAUSE_PENDING"
if "%state%"=="7" set "shown=state 7 PAUSED"
exit /b 0

rem One machine's line, on standard output and in both summaries.
:say
call :tell_%1
call :tell_%1 >> "%summary%"
call :tell_%1 >> "%final%"
exit /b 0

rem The lines, their values taken as they are.
:tell_confirmed
setlocal EnableDelayedExpansion
echo.!name!: !said!
endlocal
exit /b 0
:tell_again
setlocal EnableDelayedExpansion
echo.!name!: left stopped by the restart, started again (!what!, see !log!)
endlocal
exit /b 0
:tell_as_before
setlocal EnableDelayedExpansion
echo.!name!: not restarted, running as before (!shown!) (!what!, see !log!)
endlocal
exit /b 0
:tell_not_up
setlocal EnableDelayedExpansion
echo.!name!: started but not running (!notup!): start it with: sc.exe "\\!name!" start "!service!" (!what!, see !log!)
endlocal
exit /b 0
:tell_not_up_accepted
setlocal EnableDelayedExpansion
echo.!name!: started but not running (!notup!): start it with: sc.exe "\\!name!" start "!service!" (start accepted, see !log!)
endlocal
exit /b 0
:tell_still
setlocal EnableDelayedExpansion
echo.!name!: still not running (!shown!!refused!): start it with: sc.exe "\\!name!" start "!service!" (!what!, see !log!)
endlocal
exit /b 0

:summary
setlocal EnableDelayedExpansion
set "machines=machines"
if "!count!"=="1" set "machines=machine"
set /a not=count-running
set "said=!count! !machines!: !running! running at the end"
if defined down set "said=!said!, !not! not: !down!"
if defined same set "said=!said!, !kept! not restarted: !same!"
if not "!odd!"=="0" set "said=!said!, !odd! names not run: see their lines"
echo.!said!
endlocal
exit /b 0
