// Stands in for sc.exe where the fleet recipes call "sc.exe \\MACHINE VERB
// ...": Wine's sc takes no machine name, and Wine's Service Control Manager
// ignores machine names anyway. It refuses a call whose first argument is
// not \\MACHINE (quoted or not), and otherwise runs Wine's sc with the rest
// of its command line exactly as given, on the same standard handles, and
// ends with its exit code.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Past one argument of a command line, as the C run-time splits it for the
// cases the recipes write: quoted, or up to the next blank.
const wchar_t* SkipArgument(const wchar_t* at, std::wstring* argument) {
  while (*at == L' ' || *at == L'\t') ++at;
  if (*at == L'"') {
    const wchar_t* end = ++at;
    while (*end && *end != L'"') ++end;
    argument->assign(at, end);
    return *end ? end + 1 : end;
  }
  const wchar_t* end = at;
  while (*end && *end != L' ' && *end != L'\t') ++end;
  argument->assign(at, end);
  return end;
}

}  // namespace

int wmain() {
  std::wstring program, machine;
  const wchar_t* rest = SkipArgument(SkipArgument(GetCommandLineW(), &program), &machine);
  if (machine.compare(0, 2, L"\\\\") != 0 || machine.size() < 3) {
    std::fprintf(stderr, "sc stand-in: the first argument is not \\\\MACHINE: %ls\n", GetCommandLineW());
    return ERROR_INVALID_PARAMETER;
  }
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(system) + L"\\sc.exe\"" + rest;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    std::fprintf(stderr, "sc stand-in: CreateProcessW failed with error %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<int>(code);
}
