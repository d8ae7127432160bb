// Test-only: the stop request calls through a pointer to address 0x10, where
// no region is committed.
#include <windows.h>

#include <cstdint>

#include "cleanup_marker.h"
#include "import_slot.h"

namespace {

using Call = BOOL(WINAPI*)(LPSERVICE_STATUS);

BOOL WINAPI CallNowhereControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS status) {
  CleanupMarker marker;
  volatile std::uintptr_t nowhere = 0x10;
  return reinterpret_cast<Call>(nowhere)(status) + 1;
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&CallNowhereControlService);
