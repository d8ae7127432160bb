/*
 * Checks what happens to a failure that nothing else has taken. FailureReportText builds the text,
 * and the first tests call it directly with scripted modules and regions. The others go through
 * LastResortHandler or RunWithLastResort, which drain standard output, write the report to
 * standard error and end with exit code 1. ExitCodeOf() catches that exit, and the fake's writes
 * then show what came out and in which order.
 */
#include "runtime/last_resort.h"

#include "runtime/console_writer.h"
#include "test_support.h"

namespace {

class LastResortTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The null key is the program itself, the name the report falls back on when an address leads
    // to no module.
    Fake().module_names[nullptr] = u"C:\\tools\\svcrestart.exe";
    Fake().module_names[reinterpret_cast<HMODULE>(0x10000000)] = u"C:\\Windows\\system32\\KERNEL32.dll";
    Fake().module_names[reinterpret_cast<HMODULE>(0x20000000)] = u"nobackslash.dll";
    Fake().module_names[reinterpret_cast<HMODULE>(0x50000000)] = kLongModulePath;
    // One region for each way a lookup can end: a full path, a name without a directory, a base
    // that no module answers for, memory that is not committed, and a path too long for its area.
    Fake().regions = {
        {0x10001000, 0x5000, reinterpret_cast<void*>(0x10000000), MEM_COMMIT},
        {0x20001000, 0x1000, reinterpret_cast<void*>(0x20000000), MEM_COMMIT},
        // committed, but no module answers for its base
        {0x30001000, 0x1000, reinterpret_cast<void*>(0x30000000), MEM_COMMIT},
        {0x40001000, 0x1000, reinterpret_cast<void*>(0x40000000), 0x2000 /* MEM_RESERVE */},
        {0x50001000, 0x1000, reinterpret_cast<void*>(0x50000000), MEM_COMMIT},
    };
  }
};

struct ReportCase {
  const char* name;
  // Not owned: it points to an object local to the test, which outlives the table.
  const Object* failure;
  std::uintptr_t address;
  std::size_t capacity;
  std::u16string expected;
};

TEST_F(LastResortTest, FailureReportText) {
  EInOutError io(Text(WIDE("File access denied")), 5);
  EOutOfMemory out_of_memory(Text(WIDE("Out of memory")));
  EConvertError with_stop(Text(WIDE("Already stopped.")));
  EConvertError empty{Text()};
  // A direct child of Object with no class name of its own, so the report says "Object" and has no
  // message to show.
  struct : Object {
  } not_exception;
  const std::u16string long_message(2000, u'm');
  EConvertError long_failure(ToText(long_message));

  const std::u16string full =
      u"Exception EInOutError in module KERNEL32.dll at " + Hex(0x1234) + u".\r\nFile access denied.\r\n";
  // With a module, the offset is the address less the allocation base: 0x10001234 - 0x10000000 =
  // 0x1234. Without one, 0x1000 is taken off instead, so 0x40001800 gives 0x40000800. Address 0
  // stays 0 and does not wrap below zero. A full stop is added after a message that lacks one, but
  // not after an empty message.
  const ReportCase cases[] = {
      {"module found", &io, 0x10001234, 1024, full},
      {"module name without a directory", &io, 0x20001010, 1024,
       u"Exception EInOutError in module nobackslash.dll at " + Hex(0x1010) + u".\r\nFile access denied.\r\n"},
      {"module file name cut by its area: no zero, nothing past the cut", &io, 0x50001010, 1024,
       u"Exception EInOutError in module long-n at " + Hex(0x1010) + u".\r\nFile access denied.\r\n"},
      {"committed but no module: the program and a fixed 0x1000", &out_of_memory, 0x30001000, 1024,
       u"Exception EOutOfMemory in module svcrestart.exe at " + Hex(0x30000000) + u".\r\nOut of memory.\r\n"},
      {"not committed", &io, 0x40001800, 1024,
       u"Exception EInOutError in module svcrestart.exe at " + Hex(0x40000800) + u".\r\nFile access denied.\r\n"},
      {"address 0", &io, 0, 1024,
       u"Exception EInOutError in module svcrestart.exe at " + Hex(0) + u".\r\nFile access denied.\r\n"},
      {"message with its own full stop", &with_stop, 0, 1024,
       u"Exception EConvertError in module svcrestart.exe at " + Hex(0) + u".\r\nAlready stopped.\r\n"},
      {"empty message gets no full stop", &empty, 0, 1024,
       u"Exception EConvertError in module svcrestart.exe at " + Hex(0) + u".\r\n\r\n"},
      {"not an Exception", &not_exception, 0, 1024,
       u"Exception Object in module svcrestart.exe at " + Hex(0) + u".\r\n\r\n"},
      {"cut at the capacity", &io, 0x10001234, 40, full.substr(0, 40)},
      {"long message cut at 1024", &long_failure, 0, 1024,
       (u"Exception EConvertError in module svcrestart.exe at " + Hex(0) + u".\r\n" + long_message)
           .substr(0, 1024)},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Larger than the biggest capacity in the table, 1024, so the limit at work is the capacity
    // passed in and not the array's size.
    WCHAR report[1100];
    std::size_t length = FailureReportText(c.failure, Address(c.address), report, c.capacity);
    // Compared by the returned length, so the check does not depend on a closing zero, which
    // matters for the rows cut at their capacity.
    EXPECT_EQ(std::u16string(report, length), c.expected);
  }
}

TEST_F(LastResortTest, FailureReportTextWhenEvenTheProgramHasNoName) {
  // Removes the null key as well, so the fallback finds no name either. The report is still
  // written, with nothing between the two blanks after "module".
  Fake().module_names.clear();
  EInOutError io(Text(WIDE("Disk full")), 101);
  WCHAR report[1024];
  std::size_t length = FailureReportText(&io, nullptr, report, 1024);
  EXPECT_EQ(std::u16string(report, length),
            u"Exception EInOutError in module  at " + Hex(0) + u".\r\nDisk full.\r\n");
}

TEST_F(LastResortTest, TheReportNamesWhereTheFailureWasRaised) {
  // Nothing takes the failure but the last resort: its offset is the raise's.
  EXPECT_EQ(ExitCodeOf([] {
              // The address lies in the KERNEL32.dll region, so the offset is 0x10002468 -
              // 0x10000000 = 0x2468. It has to travel with the raised failure up to the handler to
              // appear in the report.
              RunWithLastResort([] { RaiseFailureAt(new EConvertError(Text(WIDE("Bad"))), Address(0x10002468)); });
            }),
            1u);
  // The handler's output ends with one more line break than FailureReportText gives, hence the
  // blank line at the end. With 8-byte pointers, 12 zeros stand before 2468.
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdError),
            "Exception EConvertError in module KERNEL32.dll at " + std::string(2 * sizeof(void*) - 4, '0') +
                "2468.\r\nBad.\r\n\r\n");
}

// The drain's failure is reported at its own place, wherever the first one
// was: the program's own address 0, or inside another module (KERNEL32.dll).
class LastResortDrainTest : public LastResortTest, public ::testing::WithParamInterface<std::uintptr_t> {};

TEST_P(LastResortDrainTest, LastResortReportsAFailingDrainInsteadOfItsFailure) {
  const void* first = Address(GetParam());
  // The text waits in the channel's buffer, so the handler's drain is what makes the first
  // WriteFile call.
  StandardOutput().WriteText(WIDE("left over"), 9);
  // A single entry, used up by the drain. The queue is then empty, so the write of the report to
  // standard error succeeds. Error 5 is what becomes "File access denied" below.
  Fake().write_results = {5};
  EXPECT_EQ(ExitCodeOf([first] { LastResortHandler(new EConvertError(Text(WIDE("not shown"))), first); }), 1u);
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdOutput), "");
  std::string report = Fake().WrittenTo(FakePlatform::kStdError);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(report.rfind("Exception EInOutError in module svcrestart.exe at ", 0), 0u) << report;
  EXPECT_EQ(report.find("1234."), std::string::npos) << report;
  EXPECT_NE(report.find(".\r\nFile access denied.\r\n\r\n"), std::string::npos) << report;
  // The report is the last text converted, and it must use the OEM code page.
  EXPECT_EQ(Fake().conversions.back().code_page, static_cast<UINT>(CP_OEMCP));
}

// The second address would put the offset 1234 and KERNEL32.dll into the report if the handler
// used the first failure's place for the drain's failure.
INSTANTIATE_TEST_SUITE_P(FirstFailure, LastResortDrainTest, ::testing::Values(0, 0x10001234));

TEST_F(LastResortTest, AHeapThatRefusesEveryReleaseLosesNoReport) {
  // From the report on, as after a heap that has found itself damaged: the
  // failure's release and the end sequence's are refused.
  Fake().refuse_release = [](int) { return true; };
  EXPECT_EQ(ExitCodeOf([] { LastResortHandler(new EConvertError(Text(WIDE("Bad"))), nullptr); }), 1u);
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdOutput), "");
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdError),
            "Exception EConvertError in module svcrestart.exe at " + std::string(2 * sizeof(void*), '0') +
                ".\r\nBad.\r\n\r\n");
}

TEST_F(LastResortTest, LastResortDrainsTheChannelBeforeItsReport) {
  StandardOutput().WriteText(WIDE("left over"), 9);
  EXPECT_EQ(ExitCodeOf([] { LastResortHandler(new EConvertError(Text(WIDE("Bad"))), nullptr); }), 1u);
  // -1 means no write seen yet; the loop keeps the index of the first write on each handle.
  int out = -1, err = -1;
  for (int i = 0; i < static_cast<int>(Fake().writes.size()); ++i) {
    if (Fake().writes[i].handle == FakePlatform::kStdOutput && out < 0) out = i;
    if (Fake().writes[i].handle == FakePlatform::kStdError && err < 0) err = i;
  }
  // Also guards the comparison after it: with no write to standard output, out would stay -1 and
  // be less than err without proving any order.
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdOutput), "left over");
  EXPECT_LT(out, err);
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdError),
            "Exception EConvertError in module svcrestart.exe at " + std::string(2 * sizeof(void*), '0') +
                ".\r\nBad.\r\n\r\n");
}

}  // namespace
