// Test-only: points every place from which the program calls an imported
// routine at a replacement, while it runs, as a hook would. On i686 each
// import leads through the program's thunk (program_frame_win32.cc), whose
// target is what is replaced; on x86_64 the import slot itself. For the
// routines that the C run-time's own code calls as well, whose import slots
// a test object cannot define in their place.
#pragma once

#include <windows.h>

#include "runtime/program_frame.h"

#if !defined(_WIN64)
extern "C" const void* svc_foreign_targets[SVC_THUNKS];
#endif

inline void RedirectImport(const char* module, const char* name, const void* replacement) {
  const void* routine = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleA(module), name));
#if defined(_WIN64)
  char* image = reinterpret_cast<char*>(GetModuleHandleA(nullptr));
  const IMAGE_NT_HEADERS* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& table = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT];
  const void** first = reinterpret_cast<const void**>(image + table.VirtualAddress);
  DWORD was = 0;
  VirtualProtect(first, table.Size, PAGE_READWRITE, &was);
  for (const void** slot = first; slot < first + table.Size / sizeof(void*); ++slot) {
    if (*slot == routine) *slot = replacement;
  }
  VirtualProtect(first, table.Size, was, &was);
#else
  for (int i = 0; i < SVC_THUNKS; ++i) {
    if (svc_foreign_targets[i] == routine) svc_foreign_targets[i] = replacement;
  }
#endif
}
