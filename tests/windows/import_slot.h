// The name of the slot through which a program calls an imported function.
// A test object that defines the slot replaces the function for the whole
// program. On 32-bit Windows the names of WINAPI functions carry the bytes
// of their arguments, and C functions a leading underscore.
#pragma once

#include <windows.h>

#include "runtime/platform.h"

#if defined(_WIN64)
#define IMPORT_SLOT(name, argument_bytes) "__imp_" #name
#define CRT_IMPORT_SLOT(name) "__imp_" #name
#else
#define IMPORT_SLOT(name, argument_bytes) "__imp__" #name "@" #argument_bytes
#define CRT_IMPORT_SLOT(name) "__imp__" #name
#endif

// The process's end as kernel32 has it, for a test object that replaces
// ExitProcess to end with once it has done its part.
[[noreturn]] inline void ExitProcessForReal(UINT code) {
  SystemRoutine<void(WINAPI*)(UINT)>("kernel32.dll", "ExitProcess")(code);
  __builtin_unreachable();
}

// The stop request as advapi32 has it, for a test object that replaces
// ControlService and sends the real request before it does its part.
inline BOOL ControlServiceForReal(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  return SystemRoutine<BOOL(WINAPI*)(SC_HANDLE, DWORD, LPSERVICE_STATUS)>("advapi32.dll", "ControlService")(
      service, control, status);
}

// The start request as advapi32 has it, said first on standard error ("start
// request sent"), for a test that replaces StartServiceW to see it sent.
inline BOOL StartServiceForRealSaid(SC_HANDLE service, DWORD count, LPCWSTR* arguments) {
  static const char kSent[] = "start request sent\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kSent, sizeof(kSent) - 1, &written, nullptr);
  return SystemRoutine<BOOL(WINAPI*)(SC_HANDLE, DWORD, LPCWSTR*)>("advapi32.dll", "StartServiceW")(service, count,
                                                                                                 arguments);
}
