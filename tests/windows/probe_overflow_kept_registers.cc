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
// On i686 the catching routine is written in assembly with an exception
// table of its own: a compiled one keeps the exception in EBX across the
// end of its catch, and so saves EBX itself and gives back its own.
#include "kept_registers.h"
#include "laid_frames.h"
#include "runtime/failures.h"

namespace {

volatile bool overflowed = false;

extern "C" void TakeRegistersAndWrite() __asm__("svc_probe_take_and_write");
extern "C" __attribute__((noinline, used)) void TakeRegistersAndWrite() {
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

#if defined(_WIN64)
// Unoptimized, and with no call in its handler (the failure is released
// after it, elsewhere), so that it keeps nothing of its own in those
// registers and saves none of them: it hands back what its handler was
// given.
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
#else
// What the catch does once the exception is ended: the failure released.
extern "C" void ReleaseOverflow(Exception* failure) __asm__("svc_probe_release_overflow");
extern "C" __attribute__((used)) void ReleaseOverflow(Exception* failure) {
  overflowed = true;
  Release(failure);
}

// The catching routine, laid out as GCC lays out a catch of everything:
// its frame of 24 bytes under ebp, the call to the callee covered by the
// landing pad, which begins the catch, keeps the failure that the raised
// object carries (its first word), ends the catch and releases the failure.
// Every routine it calls preserves EBX, ESI and EDI; it writes none of them.
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl svc_probe_kept_callee\n"
    "svc_probe_kept_callee:\n"
    "  .cfi_startproc\n"
    "  .cfi_personality 0x9b, svc_probe_personality\n"
    "  .cfi_lsda 0x1b, svc_probe_catch_table\n"
    "  pushl %ebp\n"
    "  .cfi_adjust_cfa_offset 4\n"
    "  .cfi_offset %ebp, -8\n"
    "  movl %esp, %ebp\n"
    "  .cfi_def_cfa_register %ebp\n"
    "  subl $24, %esp\n"
    "svc_probe_catch_call:\n"
    "  call svc_probe_take_and_write\n"
    "svc_probe_catch_called:\n"
    "  leave\n"
    "  .cfi_remember_state\n"
    "  .cfi_restore %ebp\n"
    "  .cfi_def_cfa %esp, 4\n"
    "  ret\n"
    "svc_probe_catch_pad:\n"
    "  .cfi_restore_state\n"
    "  movl %eax, (%esp)\n"
    "svc_probe_catch_calls:\n"
    "  call ___cxa_begin_catch\n"
    "  movl (%eax), %eax\n"
    "  movl %eax, 4(%esp)\n"
    "  call ___cxa_end_catch\n"
    "  movl 4(%esp), %eax\n"
    "  movl %eax, (%esp)\n"
    "  call svc_probe_release_overflow\n"
    "svc_probe_catch_calls_end:\n"
    "  leave\n"
    "  .cfi_restore %ebp\n"
    "  .cfi_def_cfa %esp, 4\n"
    "  ret\n"
    "  .cfi_endproc\n"
    // The exception table: a type table of one entry, null (everything),
    // the call to the callee with the action that catches it, and the
    // handler's own calls, with nothing to do.
    "  .section .gcc_except_table,\"w\"\n"
    "  .p2align 2\n"
    "svc_probe_catch_table:\n"
    "  .byte 0xff\n"
    "  .byte 0x9b\n"
    "  .uleb128 3f - 1f\n"
    "1:\n"
    "  .byte 0x1\n"
    "  .uleb128 2f - 0f\n"
    "0:\n"
    "  .uleb128 svc_probe_catch_call - svc_probe_kept_callee\n"
    "  .uleb128 svc_probe_catch_called - svc_probe_catch_call\n"
    "  .uleb128 svc_probe_catch_pad - svc_probe_kept_callee\n"
    "  .uleb128 1\n"
    "  .uleb128 svc_probe_catch_calls - svc_probe_kept_callee\n"
    "  .uleb128 svc_probe_catch_calls_end - svc_probe_catch_calls\n"
    "  .uleb128 0\n"
    "  .uleb128 0\n"
    "2:\n"
    // The action: type 1, the last.
    "  .byte 0x1\n"
    "  .byte 0\n"
    "  .p2align 2\n"
    "  .long 0\n"
    "3:\n"
    SVC_PERSONALITY_WORD);
#endif

void* control_service_slot = reinterpret_cast<void*>(&ControlServiceDown);
