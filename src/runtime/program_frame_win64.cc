// x86_64: every module, the system's DLLs included, carries unwind tables,
// and the system's own unwinder reads them. From the fault's context it
// walks out frame by frame until the return address lies in the program's
// image; the context it leaves is exactly the state of that frame, every
// nonvolatile register included. A frame without a table entry is a leaf
// (or no code at all, as after a call to an address where nothing is
// committed): its return address is the word at the stack pointer.
#include "runtime/program_frame.h"

#include <cstdint>

namespace {

// The stack that a stack overflow leaves for the filter and the raise: the
// system's dispatch of the raised failure needs several pages. Windows keeps
// what SetThreadStackGuarantee asks for; Wine 8 keeps a page or two
// whatever was asked, and a raise from there ends the process without a
// word. The raise then starts from a frame further out, where this much of
// the committed stack lies below it: the frames nearer the end of the stack
// are abandoned without their cleanups.
constexpr ULONG kStackKeptForFaults = 64 * 1024;
constexpr DWORD64 kStackForTheRaise = 32 * 1024;

bool UnwindOneFrame(CONTEXT* context, DWORD64 low, DWORD64 high) {
  const DWORD64 stack = context->Rsp;
  if (stack < low || stack > high - sizeof(DWORD64)) {
    return false;
  }
  DWORD64 image = 0;
  if (PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(context->Rip, &image, nullptr)) {
    void* handler_data = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image, context->Rip, entry, context, &handler_data, &establisher,
                     nullptr);
  } else {
    context->Rip = *reinterpret_cast<const DWORD64*>(stack);
    context->Rsp = stack + sizeof(DWORD64);
  }
  // Each frame lies further out on the stack than the one inside it.
  return context->Rsp > stack && context->Rsp <= high;
}

}  // namespace

void PrepareProgramFrames() { KeepStackAfterOverflow(kStackKeptForFaults); }

const void* FindProgramFrame(CONTEXT* context, bool stack_overflow) {
  const NT_TIB* tib = ThreadBlock();
  const DWORD64 low = reinterpret_cast<DWORD64>(tib->StackLimit);
  const DWORD64 high = reinterpret_cast<DWORD64>(tib->StackBase);
  const void* return_address = nullptr;
  // Where the thread stands, which for a raised exception is inside the
  // raising routine, not the address that the record names.
  if (InProgramImage(reinterpret_cast<const void*>(context->Rip)) && !stack_overflow) {
    // One past the fault, so that the unwinder finds the faulting
    // instruction's own frame and call-site entry.
    return_address = reinterpret_cast<const char*>(context->Rip) + 1;
  } else {
    // A stack overflow in the program's own code is unwound from the
    // faulting instruction itself: one past a faulting one-byte push, the
    // unwinder would take the push for done. Its frame is left (program_frame.h).
    // Not shown under Wine, which keeps no more stack after an overflow than
    // it likes and so takes the raise further out anyway; reasoned from the
    // x64 unwinder's prologue rule, which RtlVirtualUnwind shows under Wine.
    // No bound on the frames: each lies further out than the one inside it,
    // so the walk ends at the stack's base at the latest, and an overflow
    // deep in another module's recursion is thousands of frames in.
    while (return_address == nullptr) {
      if (!UnwindOneFrame(context, low, high)) {
        return nullptr;
      }
      if (InProgramImage(reinterpret_cast<const void*>(context->Rip))) {
        return_address = reinterpret_cast<const void*>(context->Rip);
      }
    }
  }
  while (context->Rsp - low < kStackForTheRaise) {
    if (!UnwindOneFrame(context, low, high) || !InProgramImage(reinterpret_cast<const void*>(context->Rip))) {
      return nullptr;
    }
    return_address = reinterpret_cast<const void*>(context->Rip);
  }
  return return_address;
}

void KeepChainAbove(const CONTEXT*) {}

void LeaveForeignFrames() {}

NT_TIB* ThreadBlock() {
  NT_TIB* tib;
  // What NtCurrentTeb() reads; its header form trips the array-bounds check.
  __asm__("movq %%gs:0x30, %0" : "=r"(tib));
  return tib;
}
