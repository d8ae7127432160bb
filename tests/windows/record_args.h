// The argument vector a stand-in is given (its own name left out), one a
// line in UTF-8, the arguments apart by tabs, appended to the file that the
// variable named names: what a recipe gave the program, argument by
// argument.
#pragma once

#include <windows.h>

#include <string>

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
