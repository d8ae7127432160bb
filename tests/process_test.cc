/*
 * Checks how a process ends on a run-time error: the error line, the exit code and the output that
 * comes before it. ExitCodeOf turns the fake platform's exit into a return value, so a test can
 * inspect the fake afterwards. ResetFake separates the parts of a test that end the process more
 * than once.
 */
#include "runtime/process.h"

#include "runtime/console_writer.h"
#include "runtime/last_resort.h"
#include "runtime/start_up.h"
#include "runtime/storage.h"
#include "test_support.h"

namespace {

class ProcessTest : public PlatformTest {};

struct LineCase {
  std::int32_t number;
  std::uintptr_t address;
  std::string expected;
};

TEST_F(ProcessTest, RunErrorLine) {
  // Addresses are written with two digits per pointer byte. The cases spell out the last eight, so
  // this adds eight zeros for 64-bit pointers and none for 32-bit ones.
  const std::string zeros(2 * sizeof(void*) - 8, '0');
  // The number fills three columns, with blanks on the left: 5 gets two of them, 42 gets one.
  const LineCase cases[] = {
      {217, 0x401234, "Runtime error 217 at " + zeros + "00401234"},
      {5, 0xABC, "Runtime error   5 at " + zeros + "00000ABC"},
      {42, 0xFFFFFFFF, "Runtime error  42 at " + zeros + "FFFFFFFF"},
      {0, 1, "Runtime error   0 at " + zeros + "00000001"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.number);
    char line[kRunErrorLineSize];
    std::size_t size = RunErrorLine(c.number, Address(c.address), line);
    EXPECT_EQ(std::string(line, size), c.expected);
  }
}

TEST_F(ProcessTest, RunErrorWritesPendingOutputThenItsLine) {
  StandardOutput().WriteText(WIDE("pending"), 7);
  EXPECT_EQ(ExitCodeOf([] { RunError(203, Address(0x1234)); }), 203u);
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdOutput),
            "pending" "Runtime error 203 at " + std::string(2 * sizeof(void*) - 4, '0') + "1234\r\n");
  EXPECT_EQ(ProcessExitCode, 203);
  EXPECT_EQ(RunErrorAddress, nullptr);
  EXPECT_FALSE(FailureHandlingInPlace());  // the end sequence ran
}

TEST_F(ProcessTest, WithoutConsoleFlagNeitherLineNorReportIsShownButTheExitCodeStays) {
  ConsoleFlag = false;
  EXPECT_EQ(ExitCodeOf([] { RunError(203, Address(0x1234)); }), 203u);
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdOutput).find("Runtime error"), std::string::npos);
  ResetFake();
  // The first ending took failure handling down, so it is put back before the last-resort handler
  // runs.
  StartUp();
  EXPECT_EQ(ExitCodeOf([] { LastResortHandler(nullptr, Address(0x1234)); }), 1u);
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdError), "");
}

TEST_F(ProcessTest, NoLineForAddressZeroButStillItsExitCode) {
  EXPECT_EQ(ExitCodeOf([] { RunError(216, nullptr); }), 216u);
  EXPECT_EQ(Fake().IndexOf("WriteFile"), -1);
}

TEST_F(ProcessTest, FailuresWithoutFailureHandlingEndInTheRunTimeErrorLine) {
  // SetUp put failure handling in place. Without it, a raise, a failed allocation and a refused
  // release each end the process with their own code.
  RemoveFailureHandling();
  EXPECT_EQ(ExitCodeOf([] {
              EConvertError failure{Text()};
              RaiseFailure(&failure);
            }),
            217u);
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdOutput).substr(0, 17), "Runtime error 217");

  ResetFake();
  Fake().fail_allocation = [](int) { return true; };
  EXPECT_EQ(ExitCodeOf([] { GetMem(16); }), 203u);
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdOutput).substr(0, 17), "Runtime error 203");

  ResetFake();
  Fake().refuse_release = [](int) { return true; };
  EXPECT_EQ(ExitCodeOf([] { FreeMem(GetMem(16)); }), 204u);
  EXPECT_EQ(Fake().WrittenTo(FakePlatform::kStdOutput).substr(0, 17), "Runtime error 204");
}

TEST_F(ProcessTest, ARefusedReleaseInTheEndSequenceEndsWith204Once) {
  StandardOutput().WriteText(WIDE("pending"), 7);
  // The fourth release from here is the last of the end sequence's four: the
  // two pre-made failures and their messages.
  const int first = Fake().releases;
  // Releases are numbered from zero: the next one has the number held in first, the fourth has
  // first + 3.
  Fake().refuse_release = [first](int n) { return n == first + 3; };
  EXPECT_EQ(ExitCodeOf([] { EndProcess(0); }), 204u);
  const std::string out = Fake().WrittenTo(FakePlatform::kStdOutput);
  EXPECT_EQ(out.substr(0, 7 + 21), "pending" "Runtime error 204 at ") << out;
  // The error line starts at offset 7, so a search from 8 can only find a second one.
  EXPECT_EQ(out.find("Runtime error", 8), std::string::npos) << "more than one line: " << out;
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
  EXPECT_EQ(CallCount("ExitProcess"), 1);
  EXPECT_FALSE(FailureHandlingInPlace());
}

}  // namespace
