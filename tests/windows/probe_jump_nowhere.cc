// Test-only: the stop request calls a routine that ends in a jump (a tail
// call) through a pointer to address 0x10, where no region is committed:
// the routine's frame is gone before the fault, and the word at the stack
// pointer is its return address into the stop request.
#include <windows.h>

#include <cstdint>

#include "import_slot.h"

namespace {

using Target = BOOL (*)();

volatile std::uintptr_t nowhere = 0x10;

// Without arguments, so that both builds end it in a jump.
__attribute__((noinline, optimize("omit-frame-pointer", "optimize-sibling-calls"))) BOOL JumpNowhere() {
  return reinterpret_cast<Target>(nowhere)();
}

BOOL WINAPI JumpingControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) { return JumpNowhere() + 1; }

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&JumpingControlService);
