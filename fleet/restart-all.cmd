@echo off
rem One run of svcrestart.exe per machine named in machines.txt, one name a
rem line (NAME or \\NAME), one after the other. Each report, standard error
rem included, is kept in NAME.log, and a line is written for every machine
rem whose restart its report does not confirm; the exit code is then 1.
rem svcrestart.exe, machines.txt and the logs lie beside this file, wherever
rem it is started from (a scheduled task starts in System32). The tool is
rem found by its full path and find.exe by the system's, so that no other
rem find on PATH is taken.
setlocal EnableExtensions DisableDelayedExpansion
set "here=%~dp0"
set "find=%SystemRoot%\System32\find.exe"
set "unconfirmed=0"
for /f "usebackq delims=" %%m in ("%here%machines.txt") do call :restart "%%m"
exit /b %unconfirmed%

:restart
set "machine=%~1"
rem \\NAME names the same machine; its log is NAME.log, not a network path.
set "name=%machine:\=%"
"%here%svcrestart.exe" "%machine%" > "%here%%name%.log" 2>&1
"%find%" "Starting Service... True" "%here%%name%.log" > nul
if errorlevel 1 (
  echo %name%: restart not confirmed, see %here%%name%.log
  set "unconfirmed=1"
)
exit /b 0
