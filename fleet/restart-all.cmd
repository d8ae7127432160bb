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
rem One line per machine, then a summary, on standard output and in
rem summary.txt beside this file (a scheduled task discards standard output).
rem summary.txt says at the start of the run that it has not finished, gets
rem each machine's line as it comes, and is replaced at the end:
rem     NAME: restarted
rem     NAME: not running before, started
rem     NAME: left stopped by the restart, started again (WHY, see LOG)
rem     NAME: not restarted, running as before (state 4 RUNNING) (WHY, see LOG)
rem     NAME: still not running (state N NAME): start it with ... (WHY, see LOG)
rem The exit code is 0 when every machine was restarted (the first three
rem lines), 1 when a machine's service is not known to be running at the end
rem or the list is missing or names no machine, and 2 when every machine
rem runs but some were not restarted.
rem
rem svcrestart.exe, machines.txt and the logs lie beside this file, wherever
rem it is started from (a scheduled task starts in System32). The tools are
rem found by their full paths, so that no other find or sc on PATH is taken;
rem SVCRESTART_SC names another sc.exe.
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
set "summary=%here%summary.txt"
set "final=%TEMP%\svcrestart-summary-%RANDOM%.txt"
set "count=0"
set "running=0"
set "down="
set "same="
set "kept=0"
set "seen=%TEMP%\svcrestart-seen-%RANDOM%"
set "list=%TEMP%\svcrestart-list-%RANDOM%.txt"
echo.restart-all.cmd started %DATE% %TIME% and has not finished> "%summary%"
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
for /f "usebackq tokens=* delims= 	" %%m in ("%list%") do call :restart "%%m"
del "%list%" 2> nul
rd /s /q "%seen%" 2> nul
set "why=the list of machines names no machine"
if "%count%"=="0" call :no_list
if "%count%"=="0" exit /b 1
call :summary
call :summary >> "%final%"
type "%final%" > "%summary%"
del "%final%" 2> nul
if defined down exit /b 1
if defined same exit /b 2
exit /b 0

:no_list
call :tell_no_list
call :tell_no_list > "%summary%"
del "%final%" 2> nul
exit /b 0
:tell_no_list
setlocal EnableDelayedExpansion
echo.restart-all.cmd: !why!: !here!machines.txt
endlocal
exit /b 0

:restart
set "machine=%~1"
rem Tabs as blanks: an "if" takes a tab between quotes for a separator.
if defined machine set "machine=%machine:	= %"
for /l %%i in (1,1,32) do call :trim
if not defined machine exit /b 0
if "%machine:~0,1%"=="#" exit /b 0
if "%machine:~0,1%"==";" exit /b 0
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
set /a running+=1
call :say confirmed
exit /b 0

:unconfirmed
set "what=restart not confirmed"
set "again=0"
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
if "%kind%"=="still" call :add_down
if "%kind%"=="as_before" call :add_same
if not "%kind%"=="still" set /a running+=1
call :say %kind%
exit /b 0

:start_again
call :wait 1
if "%state%"=="1" call :start_it
exit /b 0
:start_it
set "answer=%TEMP%\svcrestart-start-%RANDOM%.txt"
"%sc%" "\\%name%" start "%service%" > "%answer%" 2>&1
if errorlevel 1 (call :start_refused) else call :wait 4 1
del "%answer%" 2> nul
if "%state%"=="4" set "again=1"
if not "%again%"=="1" if not defined refused if "%state%"=="1" set "refused=; the start failed: it stopped again after its start"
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
rem other languages of Windows, its layout is not. The third line with a
rem colon is the state ("SERVICE_NAME:", the type, the state); 0 when it
rem cannot be read.
:state
set "state=0"
set "fields=0"
set "value="
set "answer=%TEMP%\svcrestart-state-%RANDOM%.txt"
"%sc%" "\\%name%" query "%service%" > "%answer%" 2> nul
for /f "usebackq tokens=1,* delims=:" %%a in ("%answer%") do call :field "%%b"
del "%answer%" 2> nul
if defined value for /f "tokens=1" %%n in ("%value%") do set "state=%%n"
exit /b 0
:field
set /a fields+=1
if "%fields%"=="3" set "value=%~1"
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
echo.!said!
endlocal
exit /b 0
