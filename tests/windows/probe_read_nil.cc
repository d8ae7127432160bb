// Test-only: the stop request reads address 0 in the program's own code.
#include <windows.h>

#include "import_slot.h"

namespace {

BOOL WINAPI ReadNilControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
  // Through a volatile pointer, so that the compiler emits the read itself.
  volatile BOOL* volatile nil = nullptr;
  return *nil;
}

}  // namespace

// The program's calls of ControlService go through this slot.
extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&ReadNilControlService);
