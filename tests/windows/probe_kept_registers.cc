// Test-only: with the registers that a callee must preserve set to known
// values, the stop request calls a routine of the program that has the C
// run-time DLL copy to address 0 (the fault arises inside the DLL, which
// uses those registers) and takes the failure itself. Back in the caller the
// registers must hold the values set: standard error says whether they do.
#include <cstddef>

#include "kept_registers.h"
#include "runtime/failures.h"

using Copy = void*(__cdecl*)(void*, const void*, std::size_t);
extern "C" Copy memcpy_slot __asm__(CRT_IMPORT_SLOT(memcpy));

extern "C" __attribute__((noinline, used)) void KeptRegistersCallee() {
  static char source[64];
  try {
    void* volatile nil = nullptr;
    memcpy_slot(nil, source, sizeof(source));
  } catch (const RaisedFailure& raised) {
    HandledFailure handled(raised.failure);
  }
}

namespace {

BOOL WINAPI ControlServiceKeepingRegisters(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
  SayKept(CallKeepingRegisters());
  return TRUE;
}

}  // namespace

void* control_service_slot = reinterpret_cast<void*>(&ControlServiceKeepingRegisters);
