// Test-only: start-up's question for the ANSI code page raises 0xC000013A,
// before failure handling is in place.
#include <windows.h>

#include "import_slot.h"

namespace {

UINT WINAPI ControlCGetACP() {
  RaiseException(STATUS_CONTROL_C_EXIT, 0, 0, nullptr);
  return 1252;
}

}  // namespace

extern "C" void* get_acp_slot __asm__(IMPORT_SLOT(GetACP, 0));
void* get_acp_slot = reinterpret_cast<void*>(&ControlCGetACP);
