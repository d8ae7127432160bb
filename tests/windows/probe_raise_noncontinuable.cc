// Test-only: the stop request is sent, and then a system routine raises a
// noncontinuable exception outside the fault table, as RtlRaiseStatus and
// some libraries do. Windows answers a handler's "continue" to such an
// exception with a new one (0xC0000025): the failure must still reach the
// catch-all, and the start request follow.
#include <windows.h>

#include "import_slot.h"

namespace {

BOOL WINAPI RaisingControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  ControlServiceForReal(service, control, status);
  RaiseException(0xE0414243, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return TRUE;
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&RaisingControlService);
