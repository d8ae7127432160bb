@echo off
rem One run of svcrestart.exe per machine named in machines.txt (one name a
rem line, NAME or \\NAME, in the OEM code page of the console), one after the
rem other. Each report, standard error included, is kept in NAME.log.
rem
rem When a report does not confirm the restart (no line "Starting Service...
rem True"), the machine's Service Control Manager is asked for the service's
rem state, by its number. A service that is stopped, or still stopping, is
rem waited for (about a minute at most) and started again, unless the first
rem argument is /norecovery.
rem
rem One line per machine, then a summary, on standard output and in
rem summary.txt beside this file (a scheduled task discards standard output):
rem     NAME: restarted
rem     NAME: not running before, started
rem     NAME: left stopped by the restart, started again
rem     NAME: not restarted, running as before (state 4 RUNNING)
rem     NAME: still not running (state N NAME): start it with ...
rem The exit code is 1 when a machine's service is not known to be running
rem at the end, and 0 otherwise.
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
set "count=0"
set "running=0"
set "down="
type nul > "%summary%"
for /f "usebackq delims=" %%m in ("%here%machines.txt") do call :restart "%%m"
call :summary
call :summary >> "%summary%"
if defined down exit /b 1
exit /b 0

:restart
set "machine=%~1"
rem \\NAME names the same machine; its log is NAME.log, not a network path.
set "name=%machine:\=%"
set "log=%here%%name%.log"
set /a count+=1
"%here%svcrestart.exe" "%machine%" > "%log%" 2>&1
"%find%" "Starting Service... True" "%log%" > nul
if errorlevel 1 (call :unconfirmed) else call :confirmed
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
if not "%kind%"=="still" set /a running+=1
call :say %kind%
exit /b 0

:start_again
call :wait 1
if "%state%"=="1" call :start_it
exit /b 0
:start_it
"%sc%" "\\%name%" start "%service%" > nul 2>&1
call :wait 4
if "%state%"=="4" set "again=1"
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

rem Waits for the state %1, a minute or so at most: 30 looks, 2 s apart.
:wait
set "waited=0"
for /l %%t in (1,1,30) do call :look %1
exit /b 0
:look
if "%waited%"=="1" exit /b 0
call :state
set "waited=1"
if "%state%"=="%~1" exit /b 0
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

rem One machine's line, on standard output and in the summary.
:say
call :tell_%1
call :tell_%1 >> "%summary%"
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
echo.!name!: still not running (!shown!): start it with: sc.exe "\\!name!" start "!service!" (!what!, see !log!)
endlocal
exit /b 0

:summary
setlocal EnableDelayedExpansion
set "machines=machines"
if "!count!"=="1" set "machines=machine"
set /a not=count-running
if defined down echo.!count! !machines!: !running! running at the end, !not! not: !down!
if not defined down echo.!count! !machines!: !running! running at the end
endlocal
exit /b 0
