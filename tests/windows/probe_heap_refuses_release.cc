// Test-only: once the last-resort report has found the module's name, the
// process heap refuses every release (HeapFree fails), as a heap that has
// found itself damaged does. Run with no usable standard output, the report
// must still reach standard error.
#include <windows.h>

#include "import_slot.h"

namespace {

bool refusing = false;

DWORD WINAPI NameThenRefuse(HMODULE module, LPWSTR name, DWORD size) {
  DWORD length = SystemRoutine<DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD)>("kernel32.dll", "GetModuleFileNameW")(
      module, name, size);
  refusing = true;
  return length;
}

BOOL WINAPI RefusingHeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  if (refusing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SystemRoutine<BOOL(WINAPI*)(HANDLE, DWORD, LPVOID)>("kernel32.dll", "HeapFree")(heap, flags, memory);
}

}  // namespace

extern "C" void* module_name_slot __asm__(IMPORT_SLOT(GetModuleFileNameW, 12));
void* module_name_slot = reinterpret_cast<void*>(&NameThenRefuse);
extern "C" void* heap_free_slot __asm__(IMPORT_SLOT(HeapFree, 12));
void* heap_free_slot = reinterpret_cast<void*>(&RefusingHeapFree);
