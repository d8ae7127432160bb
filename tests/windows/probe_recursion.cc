// Test-only: the stop request recurses without bound and overflows the stack.
#include <windows.h>

#include "import_slot.h"
#include "recursion.h"

namespace {

BOOL WINAPI RecursingControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) { return Deeper(0); }

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&RecursingControlService);
