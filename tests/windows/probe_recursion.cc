// Test-only: the stop request recurses without bound and overflows the stack.
#include <windows.h>

#include "import_slot.h"

namespace {

#pragma GCC diagnostic ignored "-Winfinite-recursion"

__attribute__((noinline)) int Deeper(volatile int depth) {
  // A frame of its own each time, and work after the call: no tail call.
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  return Deeper(depth + 1) + frame[0];
}

BOOL WINAPI RecursingControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) { return Deeper(0); }

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&RecursingControlService);
