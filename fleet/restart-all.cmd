@echo off
rem One run of svcrestart.exe per machine named in machines.txt (one name a
rem line), each report kept in MACHINE.log beside it, and a line for every
rem machine whose restart the report does not confirm. Run it from the folder that
rem holds svcrestart.exe and machines.txt.
setlocal
for /f "usebackq delims=" %%m in ("machines.txt") do (
  svcrestart.exe %%m > "%%m.log" 2>&1
  find "Starting Service... True" "%%m.log" > nul
  if errorlevel 1 echo %%m: restart not confirmed, see %%m.log
)
endlocal
