// Test-only: the start request raises 0xC000013A, the code of a console's
// Ctrl+C exit, as a debugger or another program may deliver it.
#include <windows.h>

#include "import_slot.h"

namespace {

BOOL WINAPI ControlCStartService(SC_HANDLE, DWORD, LPCWSTR*) {
  RaiseException(STATUS_CONTROL_C_EXIT, 0, 0, nullptr);
  return TRUE;
}

}  // namespace

extern "C" void* start_service_slot __asm__(IMPORT_SLOT(StartServiceW, 12));
void* start_service_slot = reinterpret_cast<void*>(&ControlCStartService);
