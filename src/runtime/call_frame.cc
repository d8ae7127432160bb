// Portable code only: the call-frame reader of call_frame.h.
#include "runtime/call_frame.h"

uint32_t CfiReader::Uleb() {
  uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *at++;
    // A sixth byte has no bits of a 32-bit value left.
    if (shift < 32) value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

int32_t CfiReader::Sleb() {
  uint32_t value = 0;
  int shift = 0;
  unsigned char byte;
  do {
    byte = *at++;
    if (shift < 32) value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    shift += 7;
  } while (byte & 0x80);
  // The sign is the last byte's bit 6.
  if (shift < 32 && (byte & 0x40)) value |= ~uint32_t{0} << shift;
  return static_cast<int32_t>(value);
}

uint32_t CfiReader::Word() {
  const uint32_t value = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
  at += 4;
  return value;
}

bool CfiReader::Pointer(unsigned char encoding, uint32_t* value) {
  const uint32_t place = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)) + bias;
  // The value's format: absptr, udata4 or sdata4, all four bytes here.
  const unsigned char format = encoding & 0x0F;
  if (format != 0x00 && format != 0x03 && format != 0x0B) return false;
  // What it is relative to: nothing, or where it stands (pcrel).
  const unsigned char relative = encoding & 0x70;
  if (relative != 0x00 && relative != 0x10) return false;
  *value = Word();
  if (relative == 0x10) *value += place;
  return true;
}

bool RunCfi(CfiReader reader, const unsigned char* end, uint32_t location, uint32_t pc, int32_t data_align,
            CfiRow* row, const CfiRow* initial) {
  CfiRow remembered[kCfiMostRemembered];
  int depth = 0;
  while (reader.at < end) {
    const unsigned char op = *reader.at++;
    const int low_bits = op & 0x3F;
    uint32_t advance = 0;
    if ((op & 0xC0) == 0x40) {  // advance_loc
      advance = low_bits;
    } else if ((op & 0xC0) == 0x80) {  // offset
      const int32_t offset = static_cast<int32_t>(reader.Uleb()) * data_align;
      if (low_bits < kCfiColumns) row->saved[low_bits] = offset;
      continue;
    } else if ((op & 0xC0) == 0xC0) {  // restore
      if (low_bits < kCfiColumns) row->saved[low_bits] = initial->saved[low_bits];
      continue;
    } else if (op == 0x02) {  // advance_loc1
      advance = *reader.at++;
    } else if (op == 0x03) {  // advance_loc2
      advance = reader.at[0] | reader.at[1] << 8;
      reader.at += 2;
    } else if (op == 0x04) {  // advance_loc4
      advance = reader.Word();
    } else if (op == 0x05) {  // offset_extended
      const uint32_t reg = reader.Uleb();
      const int32_t offset = static_cast<int32_t>(reader.Uleb()) * data_align;
      if (reg < kCfiColumns) row->saved[reg] = offset;
      continue;
    } else if (op == 0x0A) {  // remember_state
      if (depth == kCfiMostRemembered) return false;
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

bool FindCfiRow(const unsigned char* fde, uint32_t bias, uint32_t pc, CfiRow* row) {
  CfiReader reader = {fde, bias};
  const uint32_t fde_length = reader.Word();
  const unsigned char* fde_end = reader.at + fde_length;
  // The CIE pointer counts back from where it stands: that place is taken
  // before the word is read, as C++ leaves the order of a -'s operands open.
  const unsigned char* const cie_pointer_place = reader.at;
  const unsigned char* cie = cie_pointer_place - reader.Word();
  CfiReader cie_reader = {cie, bias};
  const uint32_t cie_length = cie_reader.Word();
  const unsigned char* cie_end = cie_reader.at + cie_length;
  cie_reader.Word();  // the CIE's id, 0
  if (*cie_reader.at++ != 1) return false;
  const char* augmentation = reinterpret_cast<const char*>(cie_reader.at);
  while (*cie_reader.at++ != 0) {
    // the augmentation string
  }
  cie_reader.Uleb();  // code alignment: 1
  const int32_t data_align = cie_reader.Sleb();
  if (*cie_reader.at++ != kCfiReturnAddress) return false;
  unsigned char fde_encoding = 0;
  if (augmentation[0] == 'z') {
    const uint32_t length = cie_reader.Uleb();
    const unsigned char* data_end = cie_reader.at + length;
    CfiReader data = cie_reader;
    for (const char* letter = augmentation + 1; *letter; ++letter) {
      uint32_t personality;
      if (*letter == 'R') {
        fde_encoding = *data.at++;
      } else if (*letter == 'L') {
        ++data.at;
      } else if (*letter == 'P') {
        // The personality routine's pointer, maybe through an indirection
        // that only its own value would follow.
        const unsigned char encoding = *data.at++;
        if (!data.Pointer(encoding & 0x7F, &personality)) return false;
      } else if (*letter != 'S') {
        return false;
      }
    }
    cie_reader.at = data_end;
  }
  uint32_t begin = 0;
  if (!reader.Pointer(fde_encoding, &begin)) return false;
  reader.Word();  // the range
  if (augmentation[0] == 'z') {
    const uint32_t length = reader.Uleb();
    reader.at += length;
  }
  CfiRow initial = {};
  if (!RunCfi(cie_reader, cie_end, begin, pc, data_align, &initial, &initial)) return false;
  *row = initial;
  return RunCfi(reader, fde_end, begin, pc, data_align, row, &initial);
}

bool CallerRegisters(const CfiRow& row, const CfiStack& stack, CfiRegisters* regs) {
  if (row.saved[kCfiReturnAddress] == 0 || (row.cfa_register != kCfiEsp && row.cfa_register != kCfiEbp)) {
    return false;
  }
  const uint32_t cfa = (row.cfa_register == kCfiEsp ? regs->esp : regs->ebp) + row.cfa_offset;
  if (cfa <= regs->esp || cfa > stack.high) return false;
  CfiRegisters caller = *regs;
  auto restore = [&](int column, uint32_t* value) {
    if (row.saved[column] == 0) return true;
    const uint32_t place = cfa + row.saved[column];
    if (place < stack.low || place > stack.high - 4) return false;
    *value = CfiReader{stack.bytes + (place - stack.low), 0}.Word();
    return true;
  };
  if (!restore(kCfiReturnAddress, &caller.eip) || !restore(kCfiEbx, &caller.ebx) || !restore(kCfiEbp, &caller.ebp) ||
      !restore(kCfiEsi, &caller.esi) || !restore(kCfiEdi, &caller.edi)) {
    return false;
  }
  caller.esp = cfa;
  *regs = caller;
  return true;
}
