// Test-only: the stop request reads address 0 with its first instruction
// that can fault after a local with a cleanup came to life: the faulting
// instruction is the first of the range that the exception tables give that
// cleanup, and the address just before it lies outside the range.
#include <windows.h>

#include "cleanup_marker.h"
#include "import_slot.h"

namespace {

int* volatile nil = nullptr;

BOOL WINAPI ReadAtTheEdgeControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
  CleanupMarker marker;
  return *nil;
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&ReadAtTheEdgeControlService);
