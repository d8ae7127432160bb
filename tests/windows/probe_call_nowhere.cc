// Test-only: the stop request calls through a pointer to address 0x10, where
// no region is committed. The caller keeps no frame pointer: on i686 its
// frame is found from the stack pointer alone, so that the failure must be
// raised with the stack pointer exactly as the call's return would leave it.
#include <windows.h>

#include <cstdint>

#include "cleanup_marker.h"
#include "import_slot.h"

namespace {

// A C routine: the caller, not the callee, takes its argument off the stack
// again, and the caller's frame keeps one size throughout.
using Call = BOOL (*)(LPSERVICE_STATUS);

__attribute__((optimize("omit-frame-pointer"))) BOOL WINAPI CallNowhereControlService(SC_HANDLE, DWORD,
                                                                                         LPSERVICE_STATUS status) {
  CleanupMarker marker;
  volatile std::uintptr_t nowhere = 0x10;
  return reinterpret_cast<Call>(nowhere)(status) + 1;
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&CallNowhereControlService);
