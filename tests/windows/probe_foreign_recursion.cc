// Test-only: the stop request is sent, and then a routine of another module
// recurses until the stack overflows, far more of its own frames deep than
// any search for the program's frame might stop at.
#include <windows.h>

#include "import_slot.h"

extern "C" __declspec(dllimport) int WINAPI RecurseInOwnFrames(int depth);

namespace {

BOOL WINAPI ControlServiceThenRecurse(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  ControlServiceForReal(service, control, status);
  return RecurseInOwnFrames(0);
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&ControlServiceThenRecurse);
