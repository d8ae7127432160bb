// Portable code only: a reader of the DWARF call-frame information that GCC
// writes for i686, and the rule that gives a frame's caller's registers from
// it. The 32-bit frame (program_frame_win32.cc) leaves an overflowing or
// faulting frame of the program's own code with it; the host tests drive it
// with call-frame programs written out byte by byte.
#pragma once

#include <cstdint>

// DWARF's numbers of the i686 registers that a row follows: EBX, ESP, EBP,
// ESI, EDI, and the return address's column.
constexpr int kCfiEbx = 3;
constexpr int kCfiEsp = 4;
constexpr int kCfiEbp = 5;
constexpr int kCfiEsi = 6;
constexpr int kCfiEdi = 7;
constexpr int kCfiReturnAddress = 8;
constexpr int kCfiColumns = 9;
// How deep remember_state may go.
constexpr int kCfiMostRemembered = 4;

// The byte readers over call-frame information; at moves past what each reads.
struct CfiReader {
  const unsigned char* at;
  // Where the byte at `at` stands in the program's address space, less the
  // pointer itself: 0 in the program, where the bytes are read in place.
  uint32_t bias;

  uint32_t Uleb();
  int32_t Sleb();
  uint32_t Word();
  // A pointer in one of the four-byte encodings GCC uses here (absolute, or
  // relative to where it stands); false for any other.
  bool Pointer(unsigned char encoding, uint32_t* value);
};

// Where the registers of the caller stood at pc: the canonical frame
// address as a register (ESP or EBP) and an offset, and for each column
// the offset from it at which the register is saved (0: not saved, the
// register still holds it).
struct CfiRow {
  int cfa_register;
  int32_t cfa_offset;
  int32_t saved[kCfiColumns];
};

// Runs the instructions from reader.at to end, the row's location starting
// at location, up to the row for pc; false on an instruction this reader
// does not know or a remember_state past its depth (or a restore_state with
// none). initial is the CIE's row, which restore goes back to.
bool RunCfi(CfiReader reader, const unsigned char* end, uint32_t location, uint32_t pc, int32_t data_align,
            CfiRow* row, const CfiRow* initial);

// The row for pc of the frame description entry at fde (its length word
// first; its CIE found by the pointer in it), read in place with the bias
// of CfiReader; false where the CIE or FDE holds what this reader refuses
// (another version or return address column, an augmentation letter after
// 'z' that it does not know, a pointer encoding) or its instructions do.
bool FindCfiRow(const unsigned char* fde, uint32_t bias, uint32_t pc, CfiRow* row);

// The registers that the rule reads and writes.
struct CfiRegisters {
  uint32_t eip;
  uint32_t esp;
  uint32_t ebp;
  uint32_t ebx;
  uint32_t esi;
  uint32_t edi;
};

// The thread's stack: the bytes from low (the lowest address committed) to
// high (one past the highest), where bytes stands for low.
struct CfiStack {
  const unsigned char* bytes;
  uint32_t low;
  uint32_t high;
};

// The caller's registers by the row: the frame address must lie above the
// stack pointer and within the stack, and every saved register (the return
// address among them, which must be saved) within the stack. false, and
// regs unchanged, where it does not.
bool CallerRegisters(const CfiRow& row, const CfiStack& stack, CfiRegisters* regs);
