// Test-only: the registers that a callee must preserve, after a stack
// overflow in the program's own code. The stop request goes down the stack
// a frame at a time, and at each depth sets those registers to known values
// and calls a routine of the program, KeptRegistersCallee, that catches
// what its callee raises. That callee saves the registers, puts values of
// its own in them and writes a frame of 3 KiB, the deepest write at every
// depth: the overflow lands there, in it, and the failure is raised from
// the catching routine, whose handler (which saves none of them) has them
// as the callee's call-frame information gives them back. Past the catch, the
// registers must hold the values set: standard error says whether they do.
#include "kept_registers.h"
#include "runtime/failures.h"

namespace {

volatile bool overflowed = false;

__attribute__((noinline)) void TakeRegistersAndWrite() {
#if defined(_WIN64)
  __asm__ volatile("movq $0x44, %%rbx\n movq $0x55, %%rsi\n movq $0x66, %%rdi" ::: "rbx", "rsi", "rdi");
#else
  __asm__ volatile("movl $0x44444444, %%ebx\n movl $0x55555555, %%esi\n movl $0x66666666, %%edi" ::: "ebx", "esi",
                   "edi");
#endif
  // From the top down: no write is more than a page below the last.
  volatile char frame[3072];
  frame[sizeof(frame) - 1] = 1;
  frame[0] = 1;
}

// Whether the registers were kept where the overflow came: 1, or 0.
__attribute__((noinline)) int Down(volatile int depth) {
  volatile char frame[256];
  frame[0] = 1;
  const bool kept = CallKeepingRegisters();
  if (overflowed) return kept ? 1 : 0;
  const int below = Down(depth + 1);
  return below + frame[0] - 1;
}

BOOL WINAPI ControlServiceDown(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
  SayKept(Down(0) == 1);
  return TRUE;
}

}  // namespace

__attribute__((noinline)) void Release(Exception* failure) { HandledFailure handled(failure); }

// Unoptimized, and with no call in its handler (the failure is released
// after it, elsewhere), so that it keeps nothing of its own in those registers and
// saves none of them: it hands back what its handler was given.
extern "C" __attribute__((noinline, used, optimize("O0"))) void KeptRegistersCallee() {
  Exception* failure = nullptr;
  try {
    TakeRegistersAndWrite();
  } catch (const RaisedFailure& raised) {
    failure = raised.failure;
  }
  if (failure != nullptr) {
    overflowed = true;
    Release(failure);
  }
}

void* control_service_slot = reinterpret_cast<void*>(&ControlServiceDown);
