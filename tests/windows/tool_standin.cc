// Stands in for svcrestart.exe where a recipe test asks what the tool was
// given: records its argument vector (STANDIN_TOOL_RECORD), then runs the
// real tool, svcrestart-real.exe beside it, with the rest of its command
// line exactly as given, on the same standard handles, and ends with its
// exit code.
#include <windows.h>

#include <string>

#include "standin.h"

int wmain(int argc, wchar_t** argv) {
  RecordArguments(L"STANDIN_TOOL_RECORD", argc, argv);
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, length);
  folder.resize(folder.find_last_of(L'\\') + 1);
  // The rest of the command line as given: past the program's own name.
  const wchar_t* rest = GetCommandLineW();
  if (*rest == L'"') {
    for (++rest; *rest && *rest != L'"'; ++rest) {
    }
    if (*rest) ++rest;
  } else {
    while (*rest && *rest != L' ' && *rest != L'\t') ++rest;
  }
  return RunOnOwnHandles(L"\"" + folder + L"svcrestart-real.exe\"" + rest, "tool stand-in");
}
