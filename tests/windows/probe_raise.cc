// Test-only: the start request raises a platform exception outside the fault table.
#include <windows.h>

#include "import_slot.h"

namespace {

BOOL WINAPI RaisingStartService(SC_HANDLE, DWORD, LPCWSTR*) {
  RaiseException(0xE0414243, 0, 0, nullptr);
  return TRUE;
}

}  // namespace

extern "C" void* start_service_slot __asm__(IMPORT_SLOT(StartServiceW, 12));
void* start_service_slot = reinterpret_cast<void*>(&RaisingStartService);
