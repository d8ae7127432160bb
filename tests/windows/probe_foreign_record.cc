// Test-only: the stop request calls a routine of another module that faults
// in a frame where it has registered an exception handler with the thread.
// At the end of the process the thread's handler chain is written to
// standard error (32-bit: the head before the call and at the end), and the
// end faults once more, after the catch-all's line.
#include <windows.h>

#include "import_slot.h"

extern "C" __declspec(dllimport) void WINAPI FaultInOwnFrame();

namespace {

#if !defined(_WIN64)
DWORD ChainHead() {
  DWORD head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

DWORD chain_at_call = 0;

void WriteHex(char* at, DWORD value) {
  for (int i = 7; i >= 0; --i, value >>= 4) {
    at[i] = "0123456789ABCDEF"[value & 0xF];
  }
}
#endif

BOOL WINAPI ForeignControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
#if !defined(_WIN64)
  chain_at_call = ChainHead();
#endif
  FaultInOwnFrame();
  return TRUE;
}

bool ending = false;

void WINAPI FaultingExitProcess(UINT code) {
  if (!ending) {
    ending = true;
#if !defined(_WIN64)
    char line[] = "handler chain XXXXXXXX before the call, XXXXXXXX at the end\r\n";
    WriteHex(line + 14, chain_at_call);
    WriteHex(line + 40, ChainHead());
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof(line) - 1, &written, nullptr);
#endif
    volatile int* volatile nil = nullptr;
    *nil = 0;
  }
  ExitProcessForReal(code);
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&ForeignControlService);
extern "C" void* exit_process_slot __asm__(IMPORT_SLOT(ExitProcess, 4));
void* exit_process_slot = reinterpret_cast<void*>(&FaultingExitProcess);
