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

// A reader of the DWARF call-frame information that GCC writes for i686.
struct CfiReader {
  const unsigned char* at;
  DWORD Uleb() {
    DWORD value = 0;
    for (int shift = 0;; shift += 7) {
      unsigned char byte = *at++;
      value |= static_cast<DWORD>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  LONG Sleb() {
    DWORD value = 0;
    int shift = 0;
    unsigned char byte;
    do {
      byte = *at++;
      value |= static_cast<DWORD>(byte & 0x7F) << shift;
      shift += 7;
    } while (byte & 0x80);
    if (shift < 32 && (byte & 0x40)) value |= ~DWORD{0} << shift;
    return static_cast<LONG>(value);
  }
  DWORD Word() {
    DWORD value;
    __builtin_memcpy(&value, at, 4);
    at += 4;
    return value;
  }
  // A pointer in one of the four-byte encodings GCC uses here (absolute,
  // or relative to where it stands); false for any other.
  bool Pointer(unsigned char encoding, DWORD* value) {
    const unsigned char* place = at;
    if ((encoding & 0x0F) != 0x00 && (encoding & 0x0F) != 0x03 && (encoding & 0x0F) != 0x0B) return false;
    *value = Word();
    if ((encoding & 0x70) == 0x10) *value += reinterpret_cast<DWORD>(place);
    return (encoding & 0x70) == 0x00 || (encoding & 0x70) == 0x10;
  }
};

// Where the registers of the caller stood at pc: the canonical frame
// address as a register (ESP 4 or EBP 5) and an offset, and for EBX, EBP,
// ESI, EDI and the return address (3, 5, 6, 7, 8) the offset from it at
// which each is saved (0: not saved, the register still holds it).
struct CfiRow {
  int cfa_register;
  LONG cfa_offset;
  LONG saved[9];
};

// Runs the instructions from at to end up to the row for pc; false on an
// instruction this reader does not know.
bool RunCfi(CfiReader reader, const unsigned char* end, DWORD location, DWORD pc, LONG data_align, CfiRow* row,
            const CfiRow* initial) {
  CfiRow remembered[4];
  int depth = 0;
  while (reader.at < end) {
    const unsigned char op = *reader.at++;
    const int low_bits = op & 0x3F;
    DWORD advance = 0;
    if ((op & 0xC0) == 0x40) {  // advance_loc
      advance = low_bits;
    } else if ((op & 0xC0) == 0x80) {  // offset
      const LONG offset = static_cast<LONG>(reader.Uleb()) * data_align;
      if (low_bits < 9) row->saved[low_bits] = offset;
      continue;
    } else if ((op & 0xC0) == 0xC0) {  // restore
      if (low_bits < 9) row->saved[low_bits] = initial->saved[low_bits];
      continue;
    } else if (op == 0x02) {  // advance_loc1
      advance = *reader.at++;
    } else if (op == 0x03) {  // advance_loc2
      advance = reader.at[0] | reader.at[1] << 8;
      reader.at += 2;
    } else if (op == 0x04) {  // advance_loc4
      advance = reader.Word();
    } else if (op == 0x05) {  // offset_extended
      const DWORD reg = reader.Uleb();
      const LONG offset = static_cast<LONG>(reader.Uleb()) * data_align;
      if (reg < 9) row->saved[reg] = offset;
      continue;
    } else if (op == 0x0A) {  // remember_state
      if (depth == 4) return false;
      remembered[depth++] = *row;
      continue;
    } else if (op == 0x0B) {  // restore_state
      if (depth == 0) return false;
      *row = remembered[--depth];
      continue;
    } else if (op == 0x0C) {  // def_cfa
      row->cfa_register = reader.Uleb();
      row->cfa_offset = reader.Uleb();
      continue;
    } else if (op == 0x0D) {  // def_cfa_register
      row->cfa_register = reader.Uleb();
      continue;
    } else if (op == 0x0E) {  // def_cfa_offset
      row->cfa_offset = reader.Uleb();
      continue;
    } else if (op == 0x2E) {  // GNU_args_size
      reader.Uleb();
      continue;
    } else if (op != 0x00) {  // anything but nop
      return false;
    } else {
      continue;
    }
    // Code alignment is 1 in GCC's tables; the row for pc is the last one
    // that starts at or before it.
    if (location + advance > pc) return true;
    location += advance;
  }
  return true;
}

// Leaves the frame of the program's own code that holds pc, by its
// call-frame information: the context becomes its caller's, and the result
// is the return address into it; null when the tables do not say.
const void* LeaveFrame(CONTEXT* context) {
  EhBases bases = {};
  const unsigned char* fde = _Unwind_Find_FDE(reinterpret_cast<void*>(context->Eip), &bases);
  if (fde == nullptr) return nullptr;
  CfiReader reader = {fde + 4};
  const unsigned char* fde_end = fde + 4 + *reinterpret_cast<const DWORD*>(fde);
  const unsigned char* cie = reader.at - reader.Word();
  CfiReader cie_reader = {cie + 8};  // past the length and the CIE's zero id
  const unsigned char* cie_end = cie + 4 + *reinterpret_cast<const DWORD*>(cie);
  if (*cie_reader.at++ != 1) return nullptr;
  const char* augmentation = reinterpret_cast<const char*>(cie_reader.at);
  while (*cie_reader.at++ != 0) {
    // the augmentation string
  }
  cie_reader.Uleb();  // code alignment: 1
  const LONG data_align = cie_reader.Sleb();
  if (*cie_reader.at++ != 8) return nullptr;  // the return address is EIP's column
  unsigned char fde_encoding = 0;
  if (augmentation[0] == 'z') {
    const DWORD length = cie_reader.Uleb();
    const unsigned char* data_end = cie_reader.at + length;
    CfiReader data = cie_reader;
    for (const char* letter = augmentation + 1; *letter; ++letter) {
      DWORD personality;
      if (*letter == 'R') {
        fde_encoding = *data.at++;
      } else if (*letter == 'L') {
        ++data.at;
      } else if (*letter == 'P') {
        const unsigned char encoding = *data.at++;
        if (!data.Pointer(encoding & 0x7F, &personality)) return nullptr;
      } else if (*letter != 'S') {
        return nullptr;
      }
    }
    cie_reader.at = data_end;
  }
  DWORD begin = 0;
  if (!reader.Pointer(fde_encoding, &begin)) return nullptr;
  reader.Word();  // the range
  if (augmentation[0] == 'z') reader.at += reader.Uleb();
  CfiRow initial = {};
  if (!RunCfi(cie_reader, cie_end, begin, context->Eip, data_align, &initial, &initial)) return nullptr;
  CfiRow row = initial;
  if (!RunCfi(reader, fde_end, begin, context->Eip, data_align, &row, &initial)) return nullptr;
  if (row.saved[8] == 0 || (row.cfa_register != 4 && row.cfa_register != 5)) return nullptr;
  const DWORD cfa = (row.cfa_register == 4 ? context->Esp : context->Ebp) + row.cfa_offset;
  const NT_TIB* tib = ThreadBlock();
  const DWORD low = reinterpret_cast<DWORD>(tib->StackLimit);
  const DWORD high = reinterpret_cast<DWORD>(tib->StackBase);
  auto saved = [&](int reg, DWORD* value) {
    if (row.saved[reg] == 0) return true;
    const DWORD place = cfa + row.saved[reg];
    if (place < low || place > high - 4) return false;
    *value = *reinterpret_cast<const DWORD*>(place);
    return true;
  };
  DWORD return_address = 0;
  if (cfa <= context->Esp || cfa > high || !saved(8, &return_address) || !saved(3, &context->Ebx) ||
      !saved(5, &context->Ebp) || !saved(6, &context->Esi) || !saved(7, &context->Edi)) {
    return nullptr;
  }
  context->Esp = cfa;
  const void* to = reinterpret_cast<const void*>(return_address);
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
