// Test-only: after the stop request is sent, a function of the program with
// a cleanup (a local with a destructor) recurses without bound. The overflow
// faults on the stores of a new frame's prologue, which no call-site entry of
// the exception tables covers, however the function's cleanups are placed.
#include <windows.h>

#include "import_slot.h"
#include "recursion.h"

namespace {

volatile int cleanups = 0;

struct Counted {
  ~Counted() { cleanups = cleanups + 1; }
};

BOOL WINAPI ControlServiceThenRecurse(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  ControlServiceForReal(service, control, status);
  return Deeper<Counted>(0);
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&ControlServiceThenRecurse);
