// Test-only: inside the stop request, a thread that the program did not
// start faults (as a loader worker or a thread injected by security
// software may); the real stop request is sent, and the request returns
// only STOP_RETURNS_AFTER_MS after that thread was started (56 s unless the
// build says otherwise). Short of the bound of the fault's wait, the start
// request follows and the run ends as usual, the fault left to the system;
// past it, the fault goes to the system, which ends the process before the
// request returns.
#include <windows.h>

#include "import_slot.h"

#ifndef STOP_RETURNS_AFTER_MS
#define STOP_RETURNS_AFTER_MS 56000
#endif

namespace {

DWORD WINAPI Faulting(void*) {
  volatile int* volatile nil = nullptr;
  *nil = 1;
  return 0;
}

BOOL WINAPI LateControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  const ULONGLONG started = GetTickCount64();
  HANDLE thread = CreateThread(nullptr, 0, Faulting, nullptr, 0, nullptr);
  BOOL stopped = ControlServiceForReal(service, control, status);
  // By the clock: the thread that faulted ends the process if its wait is
  // shorter, and the wait is over once the request returns.
  for (ULONGLONG now = GetTickCount64(); now - started < STOP_RETURNS_AFTER_MS; now = GetTickCount64()) {
    WaitForSingleObject(thread, static_cast<DWORD>(STOP_RETURNS_AFTER_MS - (now - started)));
  }
  CloseHandle(thread);
  return stopped;
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&LateControlService);
