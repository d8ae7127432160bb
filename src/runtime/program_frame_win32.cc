// i686: a failure travels by GCC's DWARF unwinder, which knows the frames of
// the program's own code only, and the system's DLLs carry no tables from
// which the state of their callers could be read back. So every call from
// the program into another module is recorded as it is made: start-up points
// each slot of the import address table at a small thunk of the program's
// own, which notes the return address, the stack pointer after the return
// and the registers that the callee must preserve (EBX, ESI, EDI, EBP), then
// calls the routine with the return address replaced by an exit that drops
// the note again. A fault inside a system routine is raised from the latest
// note: exactly the state of the program's frame when it made the call, with
// no stack scan and so no stale stack word. A call to an address where
// nothing is committed ran no instruction of its target: the registers are
// still the caller's and the word at the stack pointer is its return address.
#include "runtime/program_frame.h"

#include <cstdint>

#include "runtime/call_frame.h"

// Counts that the thunks below are written with, as text for the assembler
// (SVC_THUNKS: program_frame.h).
#define SVC_MOST_NOTES 32
#define SVC_TEXT(value) SVC_TEXT_OF(value)
#define SVC_TEXT_OF(value) #value

namespace {

constexpr int kThunks = SVC_THUNKS;
constexpr int kMostNotes = SVC_MOST_NOTES;
// What the path from a stack overflow to the catch-all's line (or to the
// last-resort report) may use below the overflow: the dispatch of the fault,
// the filter, the raise and the unwinder's search from the deepest frame.
constexpr ULONG kStackKeptForFaults = 16 * 1024;

}  // namespace

// Shared with the thunks below; the layout of a note is theirs.
extern "C" {
struct ForeignCall {
  DWORD return_address, stack, ebx, esi, edi, ebp;
};
static_assert(sizeof(ForeignCall) == 24, "the thunks index notes by 24 bytes");
ForeignCall svc_foreign_calls[kMostNotes];
DWORD svc_foreign_depth;
const void* svc_foreign_targets[kThunks];
extern const unsigned char svc_thunks[];
// The exit that a thunk gives the routine it calls as its return address.
extern const unsigned char svc_leave_foreign[];
}

// Thunk i: EAX = i, then the common entry. EAX and ECX are free at the entry
// of a stdcall or cdecl routine, and EAX, EDX and the x87 stack carry the
// result back. With every note in use, the call goes on unrecorded.
__asm__(
    ".section .text$svc_thunks,\"x\"\n"
    ".globl _svc_thunks\n"
    "_svc_thunks:\n"
    ".set svc_i, 0\n"
    ".rept " SVC_TEXT(SVC_THUNKS) "\n"
    "  movl $svc_i, %eax\n"
    // The long form of the jump, always: every thunk is 10 bytes.
    "  .byte 0xE9\n"
    "  .long svc_enter_foreign - . - 4\n"
    "  .set svc_i, svc_i + 1\n"
    ".endr\n"
    "svc_enter_foreign:\n"
    "  movl _svc_foreign_depth, %ecx\n"
    "  cmpl $" SVC_TEXT(SVC_MOST_NOTES) ", %ecx\n"
    "  jae 1f\n"
    "  leal (%ecx,%ecx,2), %ecx\n"
    "  leal _svc_foreign_calls(,%ecx,8), %ecx\n"
    "  popl (%ecx)\n"
    "  movl %esp, 4(%ecx)\n"
    "  movl %ebx, 8(%ecx)\n"
    "  movl %esi, 12(%ecx)\n"
    "  movl %edi, 16(%ecx)\n"
    "  movl %ebp, 20(%ecx)\n"
    "  incl _svc_foreign_depth\n"
    "  pushl $_svc_leave_foreign\n"
    "1:\n"
    "  jmp *_svc_foreign_targets(,%eax,4)\n"
    ".globl _svc_leave_foreign\n"
    "_svc_leave_foreign:\n"
    "  decl _svc_foreign_depth\n"
    "  movl _svc_foreign_depth, %ecx\n"
    "  leal (%ecx,%ecx,2), %ecx\n"
    "  jmp *_svc_foreign_calls(,%ecx,8)\n"
    ".text\n");

void PrepareProgramFrames() {
  KeepStackAfterOverflow(kStackKeptForFaults);
  const IMAGE_DATA_DIRECTORY& table = ProgramHeaders()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT];
  const void** slot = reinterpret_cast<const void**>(ProgramImage() + table.VirtualAddress);
  const void** end = slot + table.Size / sizeof(void*);
  constexpr int kThunkSize = 10;  // movl $i, %eax; jmp rel32
  for (int i = 0; slot < end && i < kThunks; ++slot) {
    // Zero slots end each DLL's part of the table.
    if (*slot != nullptr) {
      svc_foreign_targets[i] = *slot;
      *slot = svc_thunks + kThunkSize * i++;
    }
  }
}

namespace {

EXCEPTION_REGISTRATION_RECORD* const kChainEnd = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(-1);
// The head of the thread's handler chain that the raise starts with.
EXCEPTION_REGISTRATION_RECORD* kept_chain = kChainEnd;

// libgcc's lookup of the frame description that covers an address, among
// the tables registered at start-up (the program's own).
struct EhBases {
  void* text;
  void* data;
  void* function;
};
extern "C" const unsigned char* _Unwind_Find_FDE(void* pc, EhBases* bases);

// Leaves the frame of the program's own code that holds pc, by its
// call-frame information: the context becomes its caller's, and the result
// is the return address into it; null when the tables do not say.
const void* LeaveFrame(CONTEXT* context) {
  EhBases bases = {};
  const unsigned char* fde = _Unwind_Find_FDE(reinterpret_cast<void*>(context->Eip), &bases);
  CfiRow row;
  if (fde == nullptr || !FindCfiRow(fde, 0, context->Eip, &row)) return nullptr;
  const NT_TIB* tib = ThreadBlock();
  const CfiStack stack = {static_cast<const unsigned char*>(tib->StackLimit), reinterpret_cast<DWORD>(tib->StackLimit),
                          reinterpret_cast<DWORD>(tib->StackBase)};
  CfiRegisters regs = {context->Eip, context->Esp, context->Ebp, context->Ebx, context->Esi, context->Edi};
  if (!CallerRegisters(row, stack, &regs)) return nullptr;
  context->Esp = regs.esp;
  context->Ebp = regs.ebp;
  context->Ebx = regs.ebx;
  context->Esi = regs.esi;
  context->Edi = regs.edi;
  const void* to = reinterpret_cast<const void*>(regs.eip);
  return InProgramImage(to) ? to : nullptr;
}

const void* FindFrame(CONTEXT* context, bool stack_overflow) {
  // Where the thread stands, which for a raised exception is inside the
  // raising routine, not the address that the record names.
  const void* address = reinterpret_cast<const void*>(context->Eip);
  if (InProgramImage(address)) {
    // A stack overflow in the program's own code: the frame is left by its
    // call-frame information, as the unwinder would read it, and the raise
    // comes from its caller (program_frame.h). GCC's personality routine
    // would call terminate for an address that no call-site entry covers.
    if (stack_overflow) {
      return LeaveFrame(context);
    }
    // One past the fault, so that the unwinder finds the faulting
    // instruction's own frame and call-site entry.
    return static_cast<const char*>(address) + 1;
  }
  MEMORY_BASIC_INFORMATION region = {};
  if (VirtualQuery(address, &region, sizeof(region)) == 0 || region.State != MEM_COMMIT) {
    const void* return_address = *reinterpret_cast<const void* const*>(context->Esp);
    // A call through an import slot (a hook's freed trampoline): the word at
    // the stack pointer is the thunk's exit, which no unwind entry covers,
    // and the call's note holds the caller's state, as below.
    if (return_address != svc_leave_foreign) {
      if (!InProgramImage(return_address)) {
        return nullptr;
      }
      context->Esp += sizeof(DWORD);
      return return_address;
    }
  }
  // The thunks record no more than kMostNotes.
  if (svc_foreign_depth == 0) {
    return nullptr;
  }
  // The call is abandoned with the frames inside it: its note goes too.
  const ForeignCall& call = svc_foreign_calls[--svc_foreign_depth];
  if (call.stack <= context->Esp) {
    return nullptr;
  }
  context->Esp = call.stack;
  context->Ebx = call.ebx;
  context->Esi = call.esi;
  context->Edi = call.edi;
  context->Ebp = call.ebp;
  return reinterpret_cast<const void*>(call.return_address);
}

}  // namespace

const void* FindProgramFrame(CONTEXT* context, bool stack_overflow) {
  const void* return_address = FindFrame(context, stack_overflow);
  if (return_address != nullptr) {
    KeepChainAbove(context);
  }
  return return_address;
}

void KeepChainAbove(const CONTEXT* context) {
  // A routine of the system's keeps its registration record in its own
  // frame, below the stack pointer of the program's frame that called it
  // (and the dispatch of this fault keeps its records further down): the
  // chain that the program's frame had starts at the first record above
  // it. Found now, while the abandoned frames are intact: the raise reuses
  // their stack, and a record there would become garbage at the head of
  // the chain, which the next dispatch on the thread would walk (Wine
  // loops; Windows with SEHOP ends the process).
  EXCEPTION_REGISTRATION_RECORD* record = ThreadBlock()->ExceptionList;
  while (record != kChainEnd && reinterpret_cast<DWORD>(record) < context->Esp) {
    record = record->Next;
  }
  kept_chain = record;
}

void LeaveForeignFrames() { ThreadBlock()->ExceptionList = kept_chain; }

NT_TIB* ThreadBlock() {
  NT_TIB* tib;
  // What NtCurrentTeb() reads; its header form trips the array-bounds check.
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));
  return tib;
}
