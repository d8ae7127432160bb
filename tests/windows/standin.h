// What the test's stand-ins for sc.exe and the tool share: the record of
// what they were given, and the run of the program that they stand in front
// of.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// The argument vector a stand-in is given (its own name left out), one a
// line in UTF-8, the arguments apart by tabs, appended to the file that the
// variable named names: what a recipe gave the program, argument by
// argument.
inline void RecordArguments(const wchar_t* variable, int argc, wchar_t** argv) {
  wchar_t path[MAX_PATH] = L"";
  if (GetEnvironmentVariableW(variable, path, MAX_PATH) == 0) return;
  std::wstring line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? L"\t" : L"") + std::wstring(argv[i]);
  line += L"\n";
  std::string bytes(line.size() * 4, '\0');
  int length = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &bytes[0],
                                   static_cast<int>(bytes.size()), nullptr, nullptr);
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

// Runs the command line on the stand-in's own standard handles and gives
// its exit code; says on standard error, as the stand-in named, when it
// cannot start it.
inline int RunOnOwnHandles(std::wstring command, const char* who) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    std::fprintf(stderr, "%s: CreateProcessW failed with error %lu\n", who, GetLastError());
    return 1;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<int>(code);
}
