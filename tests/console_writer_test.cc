/*
 * Checks when buffered console output reaches WriteFile, how it is converted to bytes, and how its
 * failures surface. Each test drives a writer of its own against the fake platform, which scripts
 * handles and write results and records the calls. A failed open or write only leaves its code in
 * PendingIoError; CheckIoError later turns that code into an EInOutError and clears it. Tests
 * therefore write first, look at the pending code, and then check.
 */
#include "runtime/console_writer.h"

#include "runtime/failures.h"
#include "test_support.h"

namespace {

class ConsoleWriterTest : public PlatformTest {
 protected:
  void Write(const std::u16string& s) { out.WriteText(s.data(), s.size()); }
  int WriteFileCalls() const { return CallCount("WriteFile"); }
  std::string Written() const { return Fake().WrittenTo(FakePlatform::kStdOutput); }
  // Runs CheckIoError and gives the failure it raised, or none.
  OwnedFailure<EInOutError> Check() {
    // With no code pending, CheckIoError is called bare, so a failure raised by mistake escapes
    // and fails the test.
    if (PendingIoError == 0) {
      CheckIoError();  // raises nothing
      return nullptr;
    }
    OwnedFailure<Exception> failure = RaisedBy(CheckIoError);
    EXPECT_NE(dynamic_cast<EInOutError*>(failure.get()), nullptr) << "raised something else";
    // The failed expectation above does not stop the test; ownership moves from the base-typed
    // holder to the derived-typed one.
    return OwnedFailure<EInOutError>(static_cast<EInOutError*>(failure.release()));
  }

  ConsoleWriter out;
};

TEST_F(ConsoleWriterTest, OnAFileOrAPipeBytesWaitForAFullBufferOrTheDrain) {
  for (DWORD type : {FILE_TYPE_DISK, FILE_TYPE_PIPE}) {
    SCOPED_TRACE(type == FILE_TYPE_DISK ? "file" : "pipe");
    ResetFake();
    // A writer keeps its open state and pending bytes, so each round needs a new one as well as a
    // reset fake.
    out = ConsoleWriter();
    Fake().file_types[FakePlatform::kStdOutput] = type;
    Write(std::u16string(300, u'x'));
    // 300 bytes make two full buffers of 128 and leave 44 pending.
    EXPECT_EQ(Fake().WriteSizes(FakePlatform::kStdOutput), (std::vector<std::size_t>{128, 128}));
    EXPECT_EQ(out.PendingCount(), 44u);
    out.FlushOutput();
    Write(u"prompt ");
    out.FlushOutput();
    out.EndLine();
    // Still the two writes from the full buffers: off a console, neither a flush nor a line end
    // writes out.
    EXPECT_EQ(WriteFileCalls(), 2);
    out.DrainOutput();
    // The last write holds the 44 pending bytes, 7 of the prompt and 2 of the line end, 53 in all.
    EXPECT_EQ(Fake().WriteSizes(FakePlatform::kStdOutput), (std::vector<std::size_t>{128, 128, 53}));
    EXPECT_EQ(Written(), std::string(300, 'x') + "prompt \r\n");
    EXPECT_EQ(PendingIoError, 0);
  }
}

TEST_F(ConsoleWriterTest, ATextThatFillsTheBufferIsWrittenAtOnce) {
  Write(std::u16string(100, u'a'));
  Write(std::u16string(28, u'b'));
  // 100 and 28 fill the buffer exactly, and the write comes with the last byte, not with the next
  // text.
  EXPECT_EQ(Fake().WriteSizes(FakePlatform::kStdOutput), (std::vector<std::size_t>{128}));
  EXPECT_EQ(out.PendingCount(), 0u);
  out.DrainOutput();
  out.CloseOutput();
  EXPECT_EQ(WriteFileCalls(), 1);  // nothing pending: nothing called
}

TEST_F(ConsoleWriterTest, OnAConsoleFlushAndLineEndWriteOut) {
  OnConsole();
  Write(u"Stopping Service... ");
  EXPECT_EQ(WriteFileCalls(), 0);
  out.FlushOutput();
  EXPECT_EQ(Written(), "Stopping Service... ");
  // A second flush finds nothing pending and must not call WriteFile with zero bytes.
  out.FlushOutput();
  EXPECT_EQ(WriteFileCalls(), 1);
  Write(u"True");
  out.EndLine();
  // The prompt has 20 bytes; "True" and its line end go out together as 6.
  EXPECT_EQ(Fake().WriteSizes(FakePlatform::kStdOutput), (std::vector<std::size_t>{20, 6}));
  EXPECT_EQ(Written(), "Stopping Service... True\r\n");
  EXPECT_TRUE(Fake().closed_handles.empty());
}

TEST_F(ConsoleWriterTest, AnEmptyTextOpensTheChannelAndWritesNothing) {
  Write(u"");
  EXPECT_TRUE(out.IsOpen());
  EXPECT_TRUE(Fake().conversions.empty());  // nothing to convert
  out.CloseOutput();
  EXPECT_EQ(WriteFileCalls(), 0);
}

TEST_F(ConsoleWriterTest, FlushAndDrainNeverOpenTheChannel) {
  OnConsole();
  out.FlushOutput();
  out.DrainOutput();
  out.CloseOutput();
  EXPECT_FALSE(out.IsOpen());
  // -1 means that the call was not made: only a write looks up the handle.
  EXPECT_EQ(Fake().IndexOf("GetStdHandle"), -1);
  EXPECT_EQ(PendingIoError, 0);
}

TEST_F(ConsoleWriterTest, AFailedOpenGives105AndIsTriedAgainOnTheNextWrite) {
  struct BadHandle {
    const char* name;
    HANDLE handle;
    bool closed;
    std::u16string text;
  };
  // A text of a buffer or more (a long machine name makes the first prompt
  // so long) must not reach WriteFile either, on no handle.
  const BadHandle cases[] = {{"invalid handle", INVALID_HANDLE_VALUE, false, u"lost"},
                             {"null handle", nullptr, true, u"lost"},
                             {"invalid handle, a text of two buffers", INVALID_HANDLE_VALUE, false,
                              std::u16string(300, u'x')},
                             {"null handle, a text of one buffer", nullptr, true, std::u16string(128, u'x')}};
  for (const BadHandle& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake();
    out = ConsoleWriter();
    // Two answers, because the text and the line end each try to open the channel.
    Fake().std_output_answers = {c.handle, c.handle};
    Write(c.text);
    out.EndLine();
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(WriteFileCalls(), 0);
    EXPECT_EQ(PendingIoError, 105);
    EXPECT_EQ(Fake().closed_handles.size(), c.closed ? 2u : 0u);  // one for each failed open
    OwnedFailure<EInOutError> failure = Check();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->ErrorCode, 105);
    EXPECT_EQ(FromText(failure->Message), u"I/O error 105");
    EXPECT_EQ(PendingIoError, 0);

    // A valid handle now lets the next write open the same writer, without a reset.
    Fake().std_output_answers = {FakePlatform::kStdOutput};
    Write(u"kept");
    out.DrainOutput();
    EXPECT_EQ(Written(), "kept");
    // A single write shows that nothing of the lost text was left in the buffer.
    EXPECT_EQ(Fake().WriteSizes(FakePlatform::kStdOutput).size(), 1u);
  }
}

TEST_F(ConsoleWriterTest, AFailedWriteIsReportedOnceAndTheChannelStaysUsable) {
  OnConsole();
  // Only the first write fails, with code 5; the later ones succeed.
  Fake().write_results = {5};
  Write(u"abc");
  out.FlushOutput();
  EXPECT_EQ(PendingIoError, 5);
  OwnedFailure<EInOutError> failure = Check();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->ErrorCode, 5);
  EXPECT_EQ(FromText(failure->Message), u"File access denied");
  EXPECT_EQ(std::u16string(failure->ClassName()), u"EInOutError");
  // Raising cleared the code, so the same failure is not reported twice.
  EXPECT_EQ(Check(), nullptr);

  Write(u"xyz");
  out.FlushOutput();
  EXPECT_EQ(Written(), "xyz");  // the failed bytes are dropped, never retried
  EXPECT_EQ(PendingIoError, 0);
}

TEST_F(ConsoleWriterTest, AFailureWhileAppendingDropsTheRestOfTheText) {
  Fake().write_results = {232};
  // The first block of 128 fails and the other 172 characters are dropped. As only one failure is
  // scripted, a writer that went on would show x's in the output below.
  Write(std::u16string(300, u'x'));
  EXPECT_EQ(PendingIoError, 232);
  EXPECT_EQ(out.PendingCount(), 0u);
  Write(u"next");
  out.DrainOutput();
  EXPECT_EQ(Written(), "next");
}

TEST_F(ConsoleWriterTest, TheLaterOfTwoFailuresIsTheOneRaised) {
  OnConsole();
  // Nothing is checked between the two failures, so 232 replaces 5 in PendingIoError.
  Fake().write_results = {5, 232};
  Write(u"a");
  out.FlushOutput();
  Write(u"b");
  out.EndLine();
  OwnedFailure<EInOutError> failure = Check();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->ErrorCode, 232);
  EXPECT_EQ(FromText(failure->Message), u"I/O error 232");
}

TEST_F(ConsoleWriterTest, ConvertsEachTextOnceToTheCodePageReadAtStartUp) {
  // The conversions below must still ask for 1252, the page in force before this change.
  Fake().ansi_code_page = 437;  // changed after start-up: not seen
  Write(u"h\u00F4st\u0100\u4E2D\n");
  out.DrainOutput();
  // The unrepresentable character is the code page's best fit or its default.
  EXPECT_EQ(Written(), "h\xF4st" "A?\n");
  // Two calls for one text: the first, without a buffer, asks for the size, and the second fills
  // the storage.
  ASSERT_EQ(Fake().conversions.size(), 2u);
  for (const auto& call : Fake().conversions) {
    EXPECT_EQ(call.code_page, 1252u);
    EXPECT_EQ(call.flags, 0u);
    EXPECT_EQ(call.text, u"h\u00F4st\u0100\u4E2D\n");
    EXPECT_TRUE(call.default_char_null);
    EXPECT_TRUE(call.used_default_null);
  }
  EXPECT_TRUE(Fake().conversions[0].buffer_null);
  EXPECT_FALSE(Fake().conversions[1].buffer_null);
  // Six characters and the line feed give one byte each; the line feed is not widened to a
  // carriage return and line feed.
  EXPECT_EQ(Fake().conversions[1].byte_count, 7);
}

TEST_F(ConsoleWriterTest, StorageRunningOutInAConversionRaisesBeforeAppending) {
  // Buffered before storage runs out, this text must come through the failure unharmed.
  Write(u"before ");
  // Every allocation fails, so the failure raised has to be an object that exists already.
  Fake().fail_allocation = [](int) { return true; };
  // The pre-made failure survives its release.
  EXPECT_EQ(RaisedBy([this] { Write(u"this text needs storage of its own"); }).get(), OutOfMemoryFailure);
  Fake().fail_allocation = nullptr;
  out.DrainOutput();
  EXPECT_EQ(Written(), "before ");
  EXPECT_EQ(FromText(OutOfMemoryFailure->Message), u"Out of memory");
}

TEST_F(ConsoleWriterTest, IoMessageTable) {
  // Codes without a text of their own, such as 105, 1 and -7, get the numbered form with its sign;
  // the %s of code 3 comes back unfilled.
  const std::pair<std::int32_t, std::u16string> rows[] = {
      {2, u"The specified file was not found"}, {3, u"Invalid file name - %s"},
      {4, u"Too many open files"},              {5, u"File access denied"},
      {100, u"Read beyond end of file"},        {101, u"Disk full"},
      {106, u"Invalid numeric input"},          {105, u"I/O error 105"},
      {1, u"I/O error 1"},                      {-7, u"I/O error -7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    EXPECT_EQ(FromText(IoErrorMessage(row.first)), row.second);
  }
}

}  // namespace
