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
rem A line is a machine name (an optional \\, then labels of letters A to
rem Z, digits, - and _, at most 63 each, dots between them, at most 253 in
rem all, one trailing dot dropped; or an IPv4 address) or is not run: its
rem line names it as written, control characters escaped, says why, and
rem counts as not running. cmd takes ASCII names alone: it cannot tell a
rem letter of another script from another sign in its code page. Nothing of
rem a line is expanded by cmd before it is known to hold no quote, percent
rem sign, caret or exclamation mark, and then only inside quotes.
rem
rem A service whose start type is disabled is left alone: its start would
rem be refused. One run at a time in this folder: a second one says which
rem holds it, and does nothing.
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
rem outcomes.csv, beside summary.txt, holds a header and one row per line
rem (name, outcome, restarted, state, process, the service's two exit codes,
rem log), every field quoted, its quotes doubled, in the console's code page
rem as the lines are (ASCII, and so UTF-8, for every name that cmd runs); it
rem is replaced by its header at the start of a run.
rem
rem svcrestart.exe and machines.txt lie beside this file, and the logs,
rem summary.txt, outcomes.csv and the lock too, unless SVCRESTART_REPORTS
rem names another folder by its full path, wherever it is started from (a
rem scheduled task starts in System32). The tools are
rem found by their full paths, so that no other find or sc on PATH is taken;
rem SVCRESTART_SC names another sc.exe, by its full path. SVCRESTART_SETTLE
rem is a whole number from 0 to 3600; any other value ends the run at once. Its files of the moment lie in a
rem folder of its own under %%TEMP%%, made by mkdir, which fails when the name
rem is taken: two runs started in the same second never share one.
rem
rem The folder's path may hold blanks, parentheses and "&": no variable
rem is expanded inside a parenthesized block, and the lines are written with
rem delayed expansion, which takes the values as they are. There is no goto:
rem Wine's cmd, on which this is tried, loses its place in called routines
rem after one, and takes a label for any label that it begins: no label
rem here begins another.
setlocal EnableExtensions DisableDelayedExpansion
set "here=%~dp0"
set "find=%SystemRoot%\System32\find.exe"
set "recover=1"
set "option="
rem 64 signs that no name or setting holds, to measure one by.
set "pad=################################################################"
if /i "%~1"=="/norecovery" set "recover=0"
if not "%~1"=="" if "%recover%"=="1" set "option=1"
rem Its folder of the moment comes first: SVCRESTART_REPORTS is read there,
rem and the lock lies in the reports' folder. A setting that is not one is
rem said alone: without the lock, no summary is written.
set "work="
for /l %%i in (1,1,100) do if not defined work call :make_work
set "why=no folder of its own could be made in %TEMP%"
if not defined work call :tell_why
if not defined work exit /b 1
set "reports=%here%"
set "why="
if defined SVCRESTART_REPORTS call :check_reports
if defined why call :tell_no_run
if defined why rd /s /q "%work%" 2> nul
if defined why exit /b 1
set "summary=%reports%summary.txt"
set "outcomes=%reports%outcomes.csv"
rem The folder is this run's while the run holds its lock: a file opened for
rem writing by a redirection, which cmd shares with no other writer and the
rem system closes with the process, however it ends. Standard error of the
rem run goes there.
set "ran="
call :main 2>> "%reports%restart-all.lock"
if defined ran exit /b %errorlevel%
call :held
rd /s /q "%work%" 2> nul
exit /b 1

rem Who holds the folder: the first line of summary.txt, which that run wrote
rem once it had the lock.
:held
set "holder=a run that has not said so yet"
set "said="
for /f "usebackq tokens=* delims=" %%l in ("%summary%") do if not defined said call :who_holds "%%l"
setlocal EnableDelayedExpansion
echo.restart-all.cmd: another run holds this folder (!holder!): nothing done
endlocal
exit /b 0
:who_holds
set "said=1"
echo.%1| "%find%" "restart-all.cmd started " > nul
if not errorlevel 1 set "holder=%~1"
exit /b 0

:main
set "ran=1"
if defined option call :tell_option
if defined option call :tell_option > "%summary%"
if defined option exit /b 1
set "ping=%SystemRoot%\System32\ping.exe"
set "sc=%SystemRoot%\System32\sc.exe"
if defined SVCRESTART_SC set "sc=%SVCRESTART_SC%"
set "service=Corvane Deployment Agent"
set "settle=5"
set "count=0"
set "running=0"
set "down="
set "same="
set "kept=0"
set "odd=0"
echo.restart-all.cmd started %DATE% %TIME% and has not finished> "%summary%"
set "why="
if defined SVCRESTART_SETTLE call :check_settle
if not defined why if defined SVCRESTART_SC call :check_sc
if defined why call :no_run
if defined why exit /b 1
call :tell_header > "%outcomes%"
set "rows=%work%\rows.csv"
type nul > "%rows%"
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
rem PowerShell writes the list in the console's code page, a letter that it
rem lacks as "?", which no name holds: never as a near letter ("best fit"),
rem which would make it another name.
set "SVCRESTART_LIST=%here%machines.txt"
set "SVCRESTART_READ=%list%"
type nul > "%list%"
"%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -Command "$as = [Text.Encoding]::GetEncoding([Console]::OutputEncoding.CodePage, [Text.EncoderFallback]::ReplacementFallback, [Text.DecoderFallback]::ReplacementFallback); [IO.File]::WriteAllLines($env:SVCRESTART_READ, [string[]]@(Get-Content -LiteralPath $env:SVCRESTART_LIST -Encoding UTF8), $as)" > nul 2> nul
for %%s in ("%list%") do if %%~zs==0 type "%here%machines.txt" > "%list%"
rem The line is handed over in a variable (call would expand any %%...%% in
rem it) and in a file, written from the for's variable, which cmd never
rem parses: it is looked at there first.
for /f "usebackq tokens=* delims=" %%m in ("%list%") do (set "line=%%m" & > "%work%\line.txt" echo.%%m& call :restart)
set "why=the list of machines names no machine"
if "%count%%odd%"=="00" call :no_list
if "%count%%odd%"=="00" exit /b 1
call :summary
call :summary >> "%final%"
type "%final%" > "%summary%"
call :tell_header > "%outcomes%"
type "%rows%" >> "%outcomes%"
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
:tell_option
echo.restart-all.cmd: its one option is /norecovery: nothing done
exit /b 0
rem A setting that is not one: said, and nothing done.
:no_run
call :tell_no_run
call :tell_no_run > "%summary%"
rd /s /q "%work%" 2> nul
exit /b 0
:tell_no_run
for /f "usebackq tokens=* delims=" %%v in ("%work%\setting.txt") do echo.restart-all.cmd: %why%, not '%%v': nothing done
exit /b 0

rem What ends the run before its lock: said alone.
:tell_why
setlocal EnableDelayedExpansion
echo.restart-all.cmd: !why!: nothing done
endlocal
exit /b 0

rem A setting is looked at as a line is: in a file first, written from a
rem for's variable, and expanded only when it holds no quote, percent sign,
rem caret or exclamation mark.
:check_settle
call :read_setting SVCRESTART_SETTLE
set "why=SVCRESTART_SETTLE must be a whole number from 0 to 3600"
if defined sign exit /b 0
set "rest=%SVCRESTART_SETTLE%"
for %%d in (0 1 2 3 4 5 6 7 8 9) do if defined rest call set "rest=%%rest:%%d=%%"
if defined rest exit /b 0
rem No leading zero: cmd reads 010 as 8. At most four digits, measured on
rem the value with the pad after it: Wine's cmd reads past a value's end.
set "probe=%SVCRESTART_SETTLE%%pad%"
if not "%probe:~4,1%"=="#" exit /b 0
if "%SVCRESTART_SETTLE:~0,1%"=="0" if not "%SVCRESTART_SETTLE%"=="0" exit /b 0
if %SVCRESTART_SETTLE% gtr 3600 exit /b 0
set "settle=%SVCRESTART_SETTLE%"
set "why="
exit /b 0
:check_sc
call :read_setting SVCRESTART_SC
set "why=SVCRESTART_SC must be the full path of sc.exe"
if defined sign exit /b 0
set "full="
set "probe=%SVCRESTART_SC%%pad%"
if "%probe:~1,2%"==":\" set "full=1"
if "%probe:~0,2%"=="\\" set "full=1"
if not defined full exit /b 0
set "sc=%SVCRESTART_SC%"
set "why="
exit /b 0
:check_reports
call :read_setting SVCRESTART_REPORTS
set "why=SVCRESTART_REPORTS must be the full path of a folder that is there"
if defined sign exit /b 0
set "full="
set "probe=%SVCRESTART_REPORTS%%pad%"
if "%probe:~1,2%"==":\" set "full=1"
if "%probe:~0,2%"=="\\" set "full=1"
if not defined full exit /b 0
set "folder=%SVCRESTART_REPORTS%"
if not "%folder:~-1%"=="\" set "folder=%folder%\"
if not exist "%folder%" exit /b 0
set "reports=%folder%"
set "why="
exit /b 0
:read_setting
> "%work%\setting.txt" type nul
for /f "tokens=1* delims==" %%a in ('set %1') do if /i "%%a"=="%1" > "%work%\setting.txt" echo.%%b
call :signs "%work%\setting.txt"
exit /b 0

rem Whether the file holds a quote, a percent sign, a caret or an
rem exclamation mark, each of which cmd would act on: sign names the first.
:signs
set "sign="
"%find%" """" %1 > nul
if not errorlevel 1 set "sign=quote"
if defined sign exit /b 0
"%find%" "%%" %1 > nul
if not errorlevel 1 set "sign=percent"
if defined sign exit /b 0
"%find%" "!" %1 > nul
if not errorlevel 1 set "sign=exclamation"
if defined sign exit /b 0
"%find%" "^" %1 > nul
if not errorlevel 1 set "sign=caret"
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
rem A blank line or a comment, told from the line without its quotes,
rem which can be expanded inside quotes: nothing else of it is, yet.
set "bare="
if defined line set "bare=%line:"=%"
if defined bare set "bare=%bare:	= %"
for /l %%i in (1,1,32) do call :trim bare
call :signs "%work%\line.txt"
if not defined sign if not defined bare exit /b 0
if defined bare if "%bare:~0,1%"=="#" exit /b 0
if defined bare if "%bare:~0,1%"==";" exit /b 0
if defined sign call :not_run_line %sign%
if defined sign exit /b 0
rem Now the line holds nothing that cmd acts on inside quotes.
set "machine=%line%"
set "machine=%machine:	= %"
for /l %%i in (1,1,32) do call :trim machine
call :grammar
if defined why call :not_run_line name
if defined why exit /b 0
rem \\NAME names the same machine; its log is NAME.log, not a network path.
rem Named before, in whatever capitals: a file of that name in a folder of
rem its own (file names ignore case).
if exist "%seen%\%name%" exit /b 0
type nul > "%seen%\%name%"
set "log=%reports%%name%.log"
set /a count+=1
call :start_type
if "%start_type%"=="4" call :disabled
if "%start_type%"=="4" exit /b 0
"%here%svcrestart.exe" "%machine%" > "%log%" 2>&1
"%find%" "Starting Service... True" "%log%" > nul
if errorlevel 1 (call :unconfirmed) else call :confirmed
exit /b 0

rem Why the machine is not a name, or nothing; name is it without \\ and
rem without its trailing dot, machine as the tool is given it.
:grammar
set "why="
set "prefix="
set "name=%machine%"
if "%name:~0,2%"=="\\" set "prefix=\\"
if defined prefix set "name=%name:~2%"
if defined name if "%name:~-1%"=="." set "name=%name:~0,-1%"
set "machine=%prefix%%name%"
set "rest=%name%"
rem What is left once every letter, digit, -, _ and . is taken out (cmd
rem takes out either case).
if defined rest set "rest=%rest:a=%"
if defined rest set "rest=%rest:b=%"
if defined rest set "rest=%rest:c=%"
if defined rest set "rest=%rest:d=%"
if defined rest set "rest=%rest:e=%"
if defined rest set "rest=%rest:f=%"
if defined rest set "rest=%rest:g=%"
if defined rest set "rest=%rest:h=%"
if defined rest set "rest=%rest:i=%"
if defined rest set "rest=%rest:j=%"
if defined rest set "rest=%rest:k=%"
if defined rest set "rest=%rest:l=%"
if defined rest set "rest=%rest:m=%"
if defined rest set "rest=%rest:n=%"
if defined rest set "rest=%rest:o=%"
if defined rest set "rest=%rest:p=%"
if defined rest set "rest=%rest:q=%"
if defined rest set "rest=%rest:r=%"
if defined rest set "rest=%rest:s=%"
if defined rest set "rest=%rest:t=%"
if defined rest set "rest=%rest:u=%"
if defined rest set "rest=%rest:v=%"
if defined rest set "rest=%rest:w=%"
if defined rest set "rest=%rest:x=%"
if defined rest set "rest=%rest:y=%"
if defined rest set "rest=%rest:z=%"
if defined rest set "rest=%rest:0=%"
if defined rest set "rest=%rest:1=%"
if defined rest set "rest=%rest:2=%"
if defined rest set "rest=%rest:3=%"
if defined rest set "rest=%rest:4=%"
if defined rest set "rest=%rest:5=%"
if defined rest set "rest=%rest:6=%"
if defined rest set "rest=%rest:7=%"
if defined rest set "rest=%rest:8=%"
if defined rest set "rest=%rest:9=%"
if defined rest set "rest=%rest:-=%"
if defined rest set "rest=%rest:_=%"
if defined rest set "rest=%rest:.=%"
if defined rest call :first_sign
if defined why exit /b 0
set "why=it names no machine"
if not defined name exit /b 0
set "why=it starts with -"
if "%name:~0,1%"=="-" exit /b 0
rem Lengths by a character past the end of a padded copy: Wine's cmd reads
rem past the end of a value for an offset beyond it.
rem Its report is NAME.log, and Windows takes CON.log, NUL.x.log and the
rem like for its devices: such a report would not lie in the folder.
set "why=Windows keeps it for a device"
set "device="
for /f "tokens=1 delims=." %%a in ("%name%") do for %%d in (CON PRN AUX NUL COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 LPT1 LPT2 LPT3 LPT4 LPT5 LPT6 LPT7 LPT8 LPT9) do if /i "%%a"=="%%d" set "device=1"
if defined device exit /b 0
set "why=it is longer than 253 characters"
set "probe=%name%%pad%%pad%%pad%%pad%"
if not "%probe:~253,1%"=="#" exit /b 0
set "why=a label of it is empty"
if "%name:~0,1%"=="." exit /b 0
if "%name:~-1%"=="." exit /b 0
if not "%name:..=%"=="%name%" exit /b 0
set "why="
set "rest=%name%"
for /l %%i in (1,1,127) do if defined rest if not defined why call :label
exit /b 0
:label
set "label="
for /f "tokens=1* delims=." %%a in ("%rest%") do (set "label=%%a" & set "rest=%%b")
if not defined label set "rest="
set "probe=%label%%pad%"
if defined label if not "%probe:~63,1%"=="#" set "why=a label of it is longer than 63 characters"
exit /b 0
rem The first character that is not of a name, from rest.
:first_sign
set "shown=%rest:~0,1%"
set "why=it holds a blank"
if "%shown%"==" " exit /b 0
call :escape
set "why=it holds a control character"
if "%shown:~0,2%"=="\x" if not "%rest:~0,1%"=="\" exit /b 0
set "why=it holds %rest:~0,1%"
exit /b 0

rem Control characters in shown as \xNN, each as it stands here.
:escape
if defined shown set "shown=%shown:=\x01%"
if defined shown set "shown=%shown:=\x02%"
if defined shown set "shown=%shown:=\x03%"
if defined shown set "shown=%shown:=\x04%"
if defined shown set "shown=%shown:=\x05%"
if defined shown set "shown=%shown:=\x06%"
if defined shown set "shown=%shown:=\x07%"
if defined shown set "shown=%shown:=\x08%"
if defined shown set "shown=%shown:=\x0B%"
if defined shown set "shown=%shown:=\x0C%"
if defined shown set "shown=%shown:=\x0E%"
if defined shown set "shown=%shown:=\x0F%"
if defined shown set "shown=%shown:=\x10%"
if defined shown set "shown=%shown:=\x11%"
if defined shown set "shown=%shown:=\x12%"
if defined shown set "shown=%shown:=\x13%"
if defined shown set "shown=%shown:=\x14%"
if defined shown set "shown=%shown:=\x15%"
if defined shown set "shown=%shown:=\x16%"
if defined shown set "shown=%shown:=\x17%"
if defined shown set "shown=%shown:=\x18%"
if defined shown set "shown=%shown:=\x19%"
if defined shown set "shown=%shown:=\x1B%"
if defined shown set "shown=%shown:=\x1C%"
if defined shown set "shown=%shown:=\x1D%"
if defined shown set "shown=%shown:=\x1E%"
if defined shown set "shown=%shown:=\x1F%"
if defined shown set "shown=%shown:=\x7F%"
exit /b 0

:not_run_line
set /a odd+=1
set "shown=%machine%"
if not "%1"=="name" call :say refused_%1
if "%1"=="name" call :escape
if "%1"=="name" call :say not_name
exit /b 0
rem Said from the file, never through a variable that cmd would expand.
:tell_refused_percent
:tell_refused_exclamation
for /f "usebackq tokens=* delims= 	" %%n in ("%work%\line.txt") do echo.%%n: not run: the name holds a percent sign or an exclamation mark, which cmd would change
exit /b 0
:tell_refused_quote
for /f "usebackq tokens=* delims= 	" %%n in ("%work%\line.txt") do echo.%%n: not run: not a machine name: it holds "
exit /b 0
:tell_refused_caret
for /f "usebackq tokens=* delims= 	" %%n in ("%work%\line.txt") do echo.%%n: not run: not a machine name: it holds ^^
exit /b 0
:tell_not_name
setlocal EnableDelayedExpansion
echo.!shown!: not run: not a machine name: !why!
endlocal
exit /b 0

rem One blank off each end of the variable %1 (for /f takes the blanks at
rem its start away on Windows, but not in Wine's cmd).
:trim
if not defined %1 exit /b 0
call set "end=%%%1:~-1%%"
if "%end%"==" " call set "%1=%%%1:~0,-1%%"
if not defined %1 exit /b 0
call set "end=%%%1:~0,1%%"
if "%end%"==" " call set "%1=%%%1:~1%%"
exit /b 0

rem The start type by its number, as sc.exe's layout gives it in every
rem language: of the lines with a colon and a value, the third
rem ("SERVICE_NAME:", the type, the start type). 0 when it cannot be read.
:start_type
set "start_type=0"
set "fields=0"
set "looked=%work%\config.txt"
"%sc%" "\\%name%" qc "%service%" > "%looked%" 2> nul
if errorlevel 1 set "fields=9"
for /f "usebackq tokens=1,* delims=:" %%a in ("%looked%") do call :config_field "%%b"
del "%looked%" 2> nul
exit /b 0
:config_field
if "%~1"=="" exit /b 0
set /a fields+=1
if "%fields%"=="3" for /f "tokens=1" %%n in ("%~1") do set "start_type=%%n"
exit /b 0
:disabled
call :state
call :shown
if "%state%"=="4" call :add_same
if "%state%"=="4" set /a running+=1
if not "%state%"=="4" call :add_down
call :say disabled
exit /b 0
:tell_disabled
setlocal EnableDelayedExpansion
echo.!lead!not restarted: its start type is disabled (!shown!)!tail!
endlocal
exit /b 0

:confirmed
set "said=restarted"
"%find%" "Stopping Service... True" "%log%" > nul
if errorlevel 1 set "said=not running before, started"
call :stays_up
if "%up%"=="0" call :add_down
if "%up%"=="0" call :say accepted_not_up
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
if "%state%"=="4" if not "%settle%"=="0" call :settle_wait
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
:settle_wait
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
for /f "usebackq tokens=* delims= " %%a in ("%answer%") do call :line_of_refusal "%%a"
call :state
exit /b 0
:line_of_refusal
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
rem An answer of nothing at all is no answer of sc.exe's, which always says
rem something: its program did not start (Wine, under load): asked once more.
for %%s in ("%looked%") do if %%~zs==0 "%sc%" "\\%name%" queryex "%service%" > "%looked%" 2> nul
for /f "usebackq tokens=1,* delims=:" %%a in ("%looked%") do call :field "%%b"
del "%looked%" 2> nul
if %fields% lss 8 exit /b 0
if defined value for /f "tokens=1" %%n in ("%value%") do set "state=%%n"
exit /b 0
:field
if "%~1"=="" exit /b 0
set /a fields+=1
for /f "tokens=1" %%n in ("%~1") do call :value_of_field %%n
exit /b 0
:value_of_field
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
rem A machine's line is the name (lead), its outcome, which quotes what it
rem quotes with q, and tail; its row of outcomes.csv the same words, lead,
rem q and tail those of a row (below).
:say
set "lead=%name%: "
set "q=""
set "tail="
call :tell_%1
call :tell_%1 >> "%summary%"
call :tell_%1 >> "%final%"
call :row_of %1
exit /b 0

rem Its row of outcomes.csv, kept in the run's folder until the end: every
rem field quoted and its quotes doubled. A line that is no name is written
rem from the for's variable, as its line is, or from a variable that holds
rem it as read with its quotes doubled, which leaves what it holds inside
rem quotes.
:row_of
set "row=machine"
if "%1"=="refused_percent" set "row=refused"
if "%1"=="refused_exclamation" set "row=refused"
if "%1"=="refused_caret" set "row=refused"
if "%1"=="refused_quote" set "row=quote"
if "%1"=="not_name" set "row=name"
call :row_%row% %1
exit /b 0
:row_refused
if "%1"=="refused_caret" for /f "usebackq tokens=* delims= 	" %%n in ("%work%\line.txt") do >> "%rows%" echo."%%n","not run: not a machine name: it holds ^","False","0","0","0","0",""
if not "%1"=="refused_caret" for /f "usebackq tokens=* delims= 	" %%n in ("%work%\line.txt") do >> "%rows%" echo."%%n","not run: the name holds a percent sign or an exclamation mark, which cmd would change","False","0","0","0","0",""
exit /b 0
:row_quote
set "cell="
for /f "usebackq tokens=* delims= 	" %%n in ("%work%\line.txt") do set "cell=%%n"
set "cell=%cell:"=""%"
>> "%rows%" echo."%cell%","not run: not a machine name: it holds ""","False","0","0","0","0",""
exit /b 0
:row_name
setlocal EnableDelayedExpansion
>> "%rows%" echo."!shown!","not run: not a machine name: !why!","False","0","0","0","0",""
endlocal
exit /b 0
:row_machine
set "restarted=False"
if "%1"=="confirmed" set "restarted=True"
if "%1"=="again" set "restarted=True"
setlocal EnableDelayedExpansion
set "lead="!name!",""
set "q="""
set "tail=","!restarted!","!state!","!pid!","!win32!","!specific!","!log!""
call :tell_%1 >> "%rows%"
endlocal
exit /b 0
:tell_header
echo."Name","Outcome","Restarted","State","ProcessId","ExitCode","ServiceExitCode","Log"
exit /b 0

rem The lines, their values taken as they are.
:tell_confirmed
setlocal EnableDelayedExpansion
echo.!lead!!said!!tail!
endlocal
exit /b 0
:tell_again
setlocal EnableDelayedExpansion
echo.!lead!left stopped by the restart, started again (!what!, see !log!)!tail!
endlocal
exit /b 0
:tell_as_before
setlocal EnableDelayedExpansion
echo.!lead!not restarted, running as before (!shown!) (!what!, see !log!)!tail!
endlocal
exit /b 0
:tell_not_up
setlocal EnableDelayedExpansion
echo.!lead!started but not running (!notup!): start it with: sc.exe !q!\\!name!!q! start !q!!service!!q! (!what!, see !log!)!tail!
endlocal
exit /b 0
:tell_accepted_not_up
setlocal EnableDelayedExpansion
echo.!lead!started but not running (!notup!): start it with: sc.exe !q!\\!name!!q! start !q!!service!!q! (start accepted, see !log!)!tail!
endlocal
exit /b 0
:tell_still
setlocal EnableDelayedExpansion
echo.!lead!still not running (!shown!!refused!): start it with: sc.exe !q!\\!name!!q! start !q!!service!!q! (!what!, see !log!)!tail!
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
