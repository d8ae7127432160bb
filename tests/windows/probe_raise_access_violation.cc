// Test-only: the start request raises an access violation inside a system
// DLL routine, with a target address whose every digit tells: no trap is
// involved, so the 32-bit build under emulation gets the code itself.
#include <windows.h>

#include "import_slot.h"

namespace {

BOOL WINAPI RaisingStartService(SC_HANDLE, DWORD, LPCWSTR*) {
  const ULONG_PTR access[] = {1, 0x12345678};
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, access);
  return TRUE;
}

}  // namespace

extern "C" void* start_service_slot __asm__(IMPORT_SLOT(StartServiceW, 12));
void* start_service_slot = reinterpret_cast<void*>(&RaisingStartService);
