// Test-only: inside the stop request, a thread that the program did not
// start faults (as a loader worker or a thread injected by security software
// may); the stop request is then sent. The program's handling must leave
// that fault to the system and the run go on to its start request.
#include <windows.h>

#include "import_slot.h"

namespace {

DWORD WINAPI Faulting(void*) {
  volatile int* volatile nil = nullptr;
  *nil = 1;
  return 0;
}

BOOL WINAPI ControlServiceBesideAFault(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  HANDLE thread = CreateThread(nullptr, 0, Faulting, nullptr, 0, nullptr);
  // Time for the fault to reach the handling, where it stays.
  WaitForSingleObject(thread, 2000);
  CloseHandle(thread);
  return ControlServiceForReal(service, control, status);
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&ControlServiceBesideAFault);
