#include "runtime/call_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Where the tables of these tests stand in the program's address space.
constexpr uint32_t kTableAddress = 0x00405000;
// Where the described function begins.
constexpr uint32_t kBegin = 0x00401200;

Bytes Le32(uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The bias that puts the first byte of bytes at address.
uint32_t BiasFor(const Bytes& bytes, uint32_t address) {
  return address - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes.data()));
}

// --- LEB128 ------------------------------------------------------------

struct LebCase {
  const char* name;
  Bytes bytes;
  int64_t value;
};

// Each value is followed by a byte of 0, which it must not take: a reader
// that went on would stop there, one byte too far.
TEST(CallFrameTest, Leb128ValuesOfOneToFiveBytes) {
  const LebCase unsigned_cases[] = {
      {"one byte, even", {0x02}, 2},
      {"one byte, odd, highest", {0x7F}, 127},
      {"two bytes, last odd", {0x80, 0x01}, 128},
      {"two bytes, all bits", {0xFF, 0x7F}, 16383},
      {"three bytes", {0x80, 0x80, 0x01}, 16384},
      {"four bytes, last even", {0xE5, 0x8E, 0xA6, 0x02}, 0x498765},
      {"five bytes, every bit", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF},
  };
  const LebCase signed_cases[] = {
      {"one byte, positive, even", {0x02}, 2},
      {"one byte, positive, odd, bit 6 clear", {0x3F}, 63},
      {"one byte, negative, even", {0x7E}, -2},
      {"one byte, negative, odd", {0x7F}, -1},
      {"one byte, the lowest", {0x40}, -64},
      {"two bytes, positive, last byte even (no sign)", {0xFF, 0x00}, 127},
      {"two bytes, positive, last byte odd", {0x81, 0x01}, 129},
      {"two bytes, negative, last odd", {0x80, 0x7F}, -128},
      {"three bytes, negative", {0xC0, 0xBB, 0x78}, -123456},
      {"four bytes, positive, last odd", {0x80, 0x80, 0x80, 0x01}, 0x200000},
      {"five bytes, the highest", {0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 2147483647},
      {"five bytes, the lowest", {0x80, 0x80, 0x80, 0x80, 0x78}, -2147483647 - 1},
      {"five bytes, -1", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, -1},
  };
  for (const bool is_signed : {false, true}) {
    for (const LebCase& c : is_signed ? std::vector<LebCase>(std::begin(signed_cases), std::end(signed_cases))
                                      : std::vector<LebCase>(std::begin(unsigned_cases), std::end(unsigned_cases))) {
      SCOPED_TRACE(std::string(is_signed ? "signed: " : "unsigned: ") + c.name);
      const Bytes bytes = c.bytes + Bytes{0x00};
      CfiReader reader = {bytes.data(), 0};
      const int64_t value = is_signed ? int64_t{reader.Sleb()} : int64_t{reader.Uleb()};
      EXPECT_EQ(value, is_signed ? int64_t{static_cast<int32_t>(c.value)} : int64_t{static_cast<uint32_t>(c.value)});
      EXPECT_EQ(reader.at - bytes.data(), static_cast<long>(c.bytes.size()));
    }
  }
}

// --- pointer encodings ----------------------------------------------------

struct PointerCase {
  const char* name;
  unsigned char encoding;
  bool taken;
  uint32_t value;  // of the word 0x00001000 at kTableAddress + 8
};

TEST(CallFrameTest, PointerEncodingsOfFourBytesAbsoluteOrRelativeToTheirPlace) {
  const PointerCase cases[] = {
      {"absptr", 0x00, true, 0x1000},
      {"udata4", 0x03, true, 0x1000},
      {"sdata4", 0x0B, true, 0x1000},
      {"pcrel sdata4", 0x1B, true, kTableAddress + 8 + 0x1000},
      {"pcrel udata4", 0x13, true, kTableAddress + 8 + 0x1000},
      {"udata2, another size", 0x02, false, 0},
      {"uleb128, another size", 0x01, false, 0},
      {"datarel sdata4, another base", 0x3B, false, 0},
      {"textrel sdata4, another base", 0x2B, false, 0},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Bytes(8, 0) + Le32(0x1000);
    CfiReader reader = {bytes.data() + 8, BiasFor(bytes, kTableAddress)};
    uint32_t value = 0;
    ASSERT_EQ(reader.Pointer(c.encoding, &value), c.taken);
    if (c.taken) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(reader.at, bytes.data() + 12);
    }
  }
}

// --- a CIE and an FDE, and the row at a pc ---------------------------------

// A CIE and one FDE after it, as GCC writes them for i686 unless a field
// says otherwise: code alignment 1, data alignment -4, the return address in
// column 8; the CIE's instructions put the frame at ESP+4 and the return
// address at CFA-4.
struct Entry {
  unsigned char version = 1;
  std::string augmentation = "zR";
  Bytes augmentation_data = {0x1B};
  unsigned char return_column = kCfiReturnAddress;
  Bytes cie_program = {0x0C, 0x04, 0x04, 0x88, 0x01};
  // How the FDE's begin is written (as 'R' says, or absptr without it).
  unsigned char fde_encoding = 0x1B;
  // The FDE's own augmentation data (its length written before it), where
  // the CIE's augmentation starts with 'z': an LSDA pointer for 'L'.
  Bytes fde_augmentation_data;
  Bytes fde_program;
};

Bytes Table(const Entry& entry) {
  Bytes cie_body = Le32(0) + Bytes{entry.version};
  cie_body.insert(cie_body.end(), entry.augmentation.begin(), entry.augmentation.end());
  cie_body = cie_body + Bytes{0x00, 0x01, 0x7C, entry.return_column};
  if (!entry.augmentation.empty() && entry.augmentation[0] == 'z') {
    cie_body = cie_body + Bytes{static_cast<unsigned char>(entry.augmentation_data.size())} +
               entry.augmentation_data;
  }
  cie_body = cie_body + entry.cie_program;
  const Bytes cie = Le32(static_cast<uint32_t>(cie_body.size())) + cie_body;
  // The FDE: the CIE pointer counts back from where it stands (the FDE's
  // offset plus 4); the begin is written as the encoding says, pcrel from
  // its own place (the FDE's offset plus 8).
  const uint32_t fde_offset = static_cast<uint32_t>(cie.size());
  const uint32_t begin_place = kTableAddress + fde_offset + 8;
  const uint32_t begin = (entry.fde_encoding & 0x70) == 0x10 ? kBegin - begin_place : kBegin;
  Bytes fde_body = Le32(fde_offset + 4) + Le32(begin) + Le32(0x100);
  if (!entry.augmentation.empty() && entry.augmentation[0] == 'z') {
    fde_body = fde_body + Bytes{static_cast<unsigned char>(entry.fde_augmentation_data.size())} +
               entry.fde_augmentation_data;
  }
  fde_body = fde_body + entry.fde_program;
  return cie + Le32(static_cast<uint32_t>(fde_body.size())) + fde_body;
}

// The row at kBegin + at, or nothing when the reader refuses.
bool RowAt(const Entry& entry, uint32_t at, CfiRow* row) {
  const Bytes table = Table(entry);
  const unsigned char* fde = table.data() + (4 + (table[0] | table[1] << 8));
  return FindCfiRow(fde, BiasFor(table, kTableAddress), kBegin + at, row);
}

// The row as the test writes it: the frame's register and offset, and the
// saved columns with their offsets.
struct Row {
  int cfa_register;
  int32_t cfa_offset;
  std::map<int, int32_t> saved;
};

std::string Shown(const CfiRow& row) {
  std::string shown = "CFA r" + std::to_string(row.cfa_register) + "+" + std::to_string(row.cfa_offset);
  for (int column = 0; column < kCfiColumns; ++column) {
    if (row.saved[column] != 0) shown += " r" + std::to_string(column) + "@" + std::to_string(row.saved[column]);
  }
  return shown;
}

std::string Shown(const Row& row) {
  CfiRow full = {row.cfa_register, row.cfa_offset, {}};
  for (const auto& [column, offset] : row.saved) full.saved[column] = offset;
  return Shown(full);
}

const Row kInitial = {kCfiEsp, 4, {{kCfiReturnAddress, -4}}};

struct RowCase {
  const char* name;
  Bytes fde_program;
  uint32_t at;
  Row row;
};

TEST(CallFrameTest, EveryInstructionItKnowsGivesTheRowAtAPc) {
  const RowCase cases[] = {
      {"no instructions: the CIE's row", {}, 0x40, kInitial},
      {"nop", {0x00, 0x00}, 0, kInitial},
      {"advance_loc (short form), before it", {0x41, 0x0E, 0x08}, 0, kInitial},
      {"advance_loc (short form), at it", {0x41, 0x0E, 0x08}, 1, {kCfiEsp, 8, {{kCfiReturnAddress, -4}}}},
      {"advance_loc1, before it", {0x02, 0x90, 0x0E, 0x0C}, 0x8F, kInitial},
      {"advance_loc1, at it", {0x02, 0x90, 0x0E, 0x0C}, 0x90, {kCfiEsp, 12, {{kCfiReturnAddress, -4}}}},
      {"advance_loc2, before it", {0x03, 0x34, 0x12, 0x0E, 0x10}, 0x1233, kInitial},
      {"advance_loc2, at it", {0x03, 0x34, 0x12, 0x0E, 0x10}, 0x1234, {kCfiEsp, 16, {{kCfiReturnAddress, -4}}}},
      {"advance_loc4, before it", {0x04, 0x00, 0x00, 0x01, 0x00, 0x0E, 0x10}, 0xFFFF, kInitial},
      {"advance_loc4, at it", {0x04, 0x00, 0x00, 0x01, 0x00, 0x0E, 0x10}, 0x10000,
       {kCfiEsp, 16, {{kCfiReturnAddress, -4}}}},
      {"advances add up", {0x41, 0x0E, 0x08, 0x42, 0x0E, 0x0C}, 2, {kCfiEsp, 8, {{kCfiReturnAddress, -4}}}},
      {"offset, factored by the data alignment", {0x83, 0x03}, 0, {kCfiEsp, 4, {{kCfiEbx, -12}, {kCfiReturnAddress, -4}}}},
      {"offset of a column past the row's, passed over", {0x8A, 0x02}, 0, kInitial},
      {"offset_extended, factored by the data alignment", {0x05, 0x06, 0x04}, 0,
       {kCfiEsp, 4, {{kCfiEsi, -16}, {kCfiReturnAddress, -4}}}},
      {"restore: back to the CIE's rule", {0x85, 0x02, 0x88, 0x03, 0x41, 0xC5, 0xC8}, 1, kInitial},
      {"restore, before it", {0x85, 0x02, 0x41, 0xC5}, 0, {kCfiEsp, 4, {{kCfiEbp, -8}, {kCfiReturnAddress, -4}}}},
      {"def_cfa", {0x0C, 0x05, 0x08}, 0, {kCfiEbp, 8, {{kCfiReturnAddress, -4}}}},
      {"def_cfa with a two-byte offset", {0x0C, 0x04, 0x80, 0x01}, 0, {kCfiEsp, 128, {{kCfiReturnAddress, -4}}}},
      {"def_cfa_register", {0x0D, 0x05}, 0, {kCfiEbp, 4, {{kCfiReturnAddress, -4}}}},
      {"def_cfa_offset", {0x0E, 0x20}, 0, {kCfiEsp, 32, {{kCfiReturnAddress, -4}}}},
      {"GNU_args_size, passed over", {0x2E, 0x10, 0x0E, 0x08}, 0, {kCfiEsp, 8, {{kCfiReturnAddress, -4}}}},
      {"remember_state and restore_state", {0x0A, 0x0E, 0x10, 0x85, 0x02, 0x41, 0x0B}, 1, kInitial},
      {"remembered, still changed before the restore", {0x0A, 0x0E, 0x10, 0x41, 0x0B}, 0,
       {kCfiEsp, 16, {{kCfiReturnAddress, -4}}}},
      {"remember_state four deep",
       {0x0A, 0x0E, 0x08, 0x0A, 0x0E, 0x0C, 0x0A, 0x0E, 0x10, 0x0A, 0x0E, 0x14, 0x0B, 0x0B, 0x0B}, 0,
       {kCfiEsp, 8, {{kCfiReturnAddress, -4}}}},
      // The prologue of a function that keeps EBP, as GCC writes it.
      {"push ebp; mov ebp, esp; in the body",
       {0x41, 0x0E, 0x08, 0x85, 0x02, 0x42, 0x0D, 0x05}, 0x20, {kCfiEbp, 8, {{kCfiEbp, -8}, {kCfiReturnAddress, -4}}}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Entry entry;
    entry.fde_program = c.fde_program;
    CfiRow row = {};
    ASSERT_TRUE(RowAt(entry, c.at, &row));
    EXPECT_EQ(Shown(row), Shown(c.row));
  }
}

struct RefusedCase {
  const char* name;
  Bytes fde_program;
};

// A function with cleanups or a catch: its CIE is zPLR, and its FDE carries
// the LSDA's pointer as augmentation data, which are no instructions. The
// prologue's rows must come past it, at the pc of the body.
TEST(CallFrameTest, AnFdesAugmentationDataIsPassedOver) {
  Entry entry;
  entry.augmentation = "zPLR";
  entry.augmentation_data = Bytes{0x9B} + Le32(0x2000) + Bytes{0x1B, 0x1B};
  // The LSDA pointer, pcrel sdata4: read as instructions, its first byte
  // 0x7F is advance_loc 63, which puts every row of the prologue past the
  // pcs asked, so that they get the CIE's row.
  entry.fde_augmentation_data = Le32(0x7F);
  entry.fde_program = {0x41, 0x0E, 0x08, 0x85, 0x02, 0x42, 0x0D, 0x05};
  for (const uint32_t at : {0x3u, 0x20u}) {
    SCOPED_TRACE("at " + std::to_string(at));
    CfiRow row = {};
    ASSERT_TRUE(RowAt(entry, at, &row));
    EXPECT_EQ(Shown(row), Shown(Row{kCfiEbp, 8, {{kCfiEbp, -8}, {kCfiReturnAddress, -4}}}));
  }
}

// A routine that keeps no frame pointer, as the run-time library's throw:
// push ebx (one byte), sub esp, 8 (three), then its call. Each row starts at
// the instruction after the one that changes the stack: asked there and at
// the instruction before, a reader that takes the begin one byte late, or
// a row one byte early, gives the other row.
TEST(CallFrameTest, AFramelessRoutinesRowsStartExactlyWhereTheyAreWritten) {
  Entry entry;
  entry.fde_program = {0x41, 0x0E, 0x08, 0x83, 0x02, 0x43, 0x0E, 0x10};
  const Row pushed = {kCfiEsp, 8, {{kCfiEbx, -8}, {kCfiReturnAddress, -4}}};
  const Row subtracted = {kCfiEsp, 16, {{kCfiEbx, -8}, {kCfiReturnAddress, -4}}};
  const std::pair<uint32_t, Row> cases[] = {{0, kInitial}, {1, pushed}, {3, pushed}, {4, subtracted}, {9, subtracted}};
  for (const auto& [at, wanted] : cases) {
    SCOPED_TRACE("at " + std::to_string(at));
    CfiRow row = {};
    ASSERT_TRUE(RowAt(entry, at, &row));
    EXPECT_EQ(Shown(row), Shown(wanted));
  }
}

// Refused, the frame finds no frame of the program's own to raise from:
// the fault goes to the last-resort report.
TEST(CallFrameTest, AnInstructionItDoesNotKnowOrAStateTooDeepIsRefused) {
  const RefusedCase cases[] = {
      {"undefined", {0x07, 0x03}},
      {"same_value", {0x08, 0x03}},
      {"register", {0x09, 0x03, 0x05}},
      {"restore_extended, which it does not know", {0x06, 0x05}},
      {"def_cfa_expression", {0x0F, 0x01, 0x00}},
      {"remember_state five deep", {0x0A, 0x0A, 0x0A, 0x0A, 0x0A}},
      {"restore_state with none remembered", {0x0B}},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Entry entry;
    entry.fde_program = c.fde_program;
    CfiRow row = {};
    EXPECT_FALSE(RowAt(entry, 0x10, &row));
  }
}

struct CieCase {
  const char* name;
  Entry entry;
  bool taken;
};

Entry With(void (*change)(Entry*)) {
  Entry entry;
  change(&entry);
  return entry;
}

TEST(CallFrameTest, TheCiesAugmentationAndPointerEncodingsItTakesAndRefuses) {
  const CieCase cases[] = {
      {"zR, pcrel sdata4", Entry{}, true},
      {"zR, absptr", With([](Entry* e) { e->augmentation_data = {0x00}; e->fde_encoding = 0x00; }), true},
      {"zR, udata4", With([](Entry* e) { e->augmentation_data = {0x03}; e->fde_encoding = 0x03; }), true},
      {"zPLR, the personality indirect pcrel",
       With([](Entry* e) {
         e->augmentation = "zPLR";
         e->augmentation_data = Bytes{0x9B} + Le32(0x2000) + Bytes{0x1B, 0x1B};
       }),
       true},
      {"zPLR, the personality absptr",
       With([](Entry* e) {
         e->augmentation = "zPLR";
         e->augmentation_data = Bytes{0x00} + Le32(0x00402000) + Bytes{0x00, 0x1B};
       }),
       true},
      {"zRS, a signal frame", With([](Entry* e) { e->augmentation = "zRS"; }), true},
      {"no augmentation, absptr",
       With([](Entry* e) { e->augmentation = ""; e->augmentation_data = {}; e->fde_encoding = 0x00; }), true},
      {"zR with datarel", With([](Entry* e) { e->augmentation_data = {0x3B}; e->fde_encoding = 0x3B; }), false},
      {"zR with udata2", With([](Entry* e) { e->augmentation_data = {0x02}; e->fde_encoding = 0x02; }), false},
      {"zP with udata2",
       With([](Entry* e) {
         e->augmentation = "zPR";
         e->augmentation_data = Bytes{0x02, 0x00, 0x20, 0x1B};
       }),
       false},
      {"an augmentation letter it does not know", With([](Entry* e) { e->augmentation = "zRB"; }), false},
      {"CIE version 3", With([](Entry* e) { e->version = 3; }), false},
      {"return address in another column", With([](Entry* e) { e->return_column = 9; }), false},
  };
  for (const CieCase& c : cases) {
    SCOPED_TRACE(c.name);
    Entry entry = c.entry;
    entry.fde_program = {0x41, 0x0E, 0x08};
    CfiRow row = {};
    ASSERT_EQ(RowAt(entry, 1, &row), c.taken);
    // The R letter's encoding places the FDE's begin: a wrong one puts pc
    // before the advance.
    if (c.taken) {
      EXPECT_EQ(Shown(row), Shown(Row{kCfiEsp, 8, {{kCfiReturnAddress, -4}}}));
    }
  }
}

// --- the caller's registers --------------------------------------------------

constexpr uint32_t kStackLow = 0x0012F000;
constexpr uint32_t kStackHigh = 0x00130000;

struct CallerCase {
  const char* name;
  Row row;
  uint32_t esp;
  uint32_t ebp;
  bool taken;
  CfiRegisters caller;
};

TEST(CallFrameTest, TheCallersRegistersComeFromTheStackWithinItsBounds) {
  // The stack's words: at 0x0012FF00 a saved EBP, then the return address.
  Bytes stack(kStackHigh - kStackLow, 0);
  auto put = [&](uint32_t address, uint32_t value) {
    const Bytes word = Le32(value);
    std::copy(word.begin(), word.end(), stack.begin() + (address - kStackLow));
  };
  put(0x0012FF00, 0x0012FF40);  // saved EBP
  put(0x0012FF04, 0x00401234);  // return address
  put(0x0012FFFC, 0x00405678);  // the stack's last word
  put(0x0012FEFC, 0x0000E5B1);  // a saved EBX below the saved EBP
  put(0x0012FEF8, 0x0000E5E1);  // a saved ESI
  put(0x0012FEF4, 0x0000E5D1);  // a saved EDI
  const CfiStack view = {stack.data(), kStackLow, kStackHigh};
  const uint32_t esp = 0x0012FEF0;
  const uint32_t ebp = 0x0012FF00;
  const CfiRegisters before = {0x00401100, esp, ebp, 0xB, 0x5, 0xD};
  const CallerCase cases[] = {
      {"by EBP: the return address and EBP restored, ESP the frame address",
       {kCfiEbp, 8, {{kCfiEbp, -8}, {kCfiReturnAddress, -4}}}, esp, ebp, true,
       {0x00401234, 0x0012FF08, 0x0012FF40, 0xB, 0x5, 0xD}},
      {"by ESP, the frame address just above it", {kCfiEsp, 0x1C, {{kCfiReturnAddress, -4}}}, 0x0012FEEC, ebp, true,
       {0x00401234, 0x0012FF08, ebp, 0xB, 0x5, 0xD}},
      // Kept registers: a cleanup or catch of the caller that keeps a value
      // in one of them must find its own, not the callee's.
      {"EBX, ESI and EDI restored from their places",
       {kCfiEbp, 8, {{kCfiEbp, -8}, {kCfiEbx, -12}, {kCfiEsi, -16}, {kCfiEdi, -20}, {kCfiReturnAddress, -4}}},
       0x0012FEE0, ebp, true, {0x00401234, 0x0012FF08, 0x0012FF40, 0xE5B1, 0xE5E1, 0xE5D1}},
      {"the stack's last word", {kCfiEsp, 0x10, {{kCfiReturnAddress, -4}}}, 0x0012FFF0, ebp, true,
       {0x00405678, kStackHigh, ebp, 0xB, 0x5, 0xD}},
      {"the return address not saved", {kCfiEbp, 8, {{kCfiEbp, -8}}}, esp, ebp, false, {}},
      {"the frame by another register (EAX)", {0, 8, {{kCfiReturnAddress, -4}}}, esp, ebp, false, {}},
      {"the frame address at the stack pointer", {kCfiEsp, 0, {{kCfiReturnAddress, -4}}}, esp, ebp, false, {}},
      {"the frame address below the stack pointer", {kCfiEbp, 8, {{kCfiReturnAddress, -4}}}, 0x0012FF10, ebp,
       false, {}},
      {"the frame address above the stack", {kCfiEsp, 0x2000, {{kCfiReturnAddress, -4}}}, esp, ebp, false, {}},
      {"a saved register above the stack", {kCfiEbp, 8, {{kCfiEbx, 0x1000}, {kCfiReturnAddress, -4}}}, esp, ebp,
       false, {}},
      {"a saved register below the stack", {kCfiEbp, 8, {{kCfiEsi, -0x2000}, {kCfiReturnAddress, -4}}}, esp, ebp,
       false, {}},
      {"a saved register across the stack's end", {kCfiEsp, 0x10, {{kCfiEdi, 2}, {kCfiReturnAddress, -4}}},
       0x0012FFF0, ebp, false, {}},
  };
  for (const CallerCase& c : cases) {
    SCOPED_TRACE(c.name);
    CfiRow row = {c.row.cfa_register, c.row.cfa_offset, {}};
    for (const auto& [column, offset] : c.row.saved) row.saved[column] = offset;
    CfiRegisters regs = before;
    regs.esp = c.esp;
    regs.ebp = c.ebp;
    const CfiRegisters given = regs;
    ASSERT_EQ(CallerRegisters(row, view, &regs), c.taken);
    const CfiRegisters expected = c.taken ? c.caller : given;
    EXPECT_EQ(regs.eip, expected.eip);
    EXPECT_EQ(regs.esp, expected.esp);
    EXPECT_EQ(regs.ebp, expected.ebp);
    EXPECT_EQ(regs.ebx, expected.ebx);
    EXPECT_EQ(regs.esi, expected.esi);
    EXPECT_EQ(regs.edi, expected.edi);
  }
}

}  // namespace
