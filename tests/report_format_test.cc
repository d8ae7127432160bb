#include "report_format.h"

#include "runtime/failures.h"
#include "test_support.h"

namespace {

class ReportFormatTest : public PlatformTest {};

struct HexCase {
  std::uint32_t value;
  std::u16string digits;
};

TEST_F(ReportFormatTest, EightHexDigitsUppercaseWithoutSign) {
  const HexCase cases[] = {
      {0, u"00000000"},          {5, u"00000005"},          {1722, u"000006BA"},
      {2147483648u, u"80000000"}, {4294967295u, u"FFFFFFFF"}, {0xabcdef, u"00ABCDEF"},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.value);
    Text none;
    EXPECT_EQ(FromText(FormatText(WIDE("failed with error %.8x (%s)"), {FormatArg::Number(c.value), none})),
              u"failed with error " + c.digits + u" ()");
    // The case of the conversion letter does not change the digits.
    EXPECT_EQ(FromText(FormatText(WIDE("%.8X"), {FormatArg::Number(c.value)})), c.digits);
  }
}

struct InsertCase {
  const char* name;
  std::u16string machine_name;
  std::u16string expected;
};

TEST_F(ReportFormatTest, TextIsInsertedWholeAndNotScannedAgain) {
  const std::u16string long_name(5000, u'n');
  const InsertCase cases[] = {
      {"empty name keeps the blank before the dots", u"", u"Connecting to Service Control Manager ..."},
      {"plain name", u"srv01", u"Connecting to Service Control Manager srv01..."},
      {"percent sequences copied", u"%s%.8x%d%", u"Connecting to Service Control Manager %s%.8x%d%..."},
      {"very long name not cut", long_name, u"Connecting to Service Control Manager " + long_name + u"..."},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FromText(FormatText(WIDE("Connecting to Service Control Manager %s..."),
                                  {ToText(c.machine_name)})),
              c.expected);
  }
  EXPECT_EQ(FromText(FormatText(WIDE("Opening service %s... "), {ToText(u"Corvane Deployment Agent")})),
            u"Opening service Corvane Deployment Agent... ");
}

TEST_F(ReportFormatTest, OtherPlaceholdersOfTheRunTimeMessages) {
  EXPECT_EQ(FromText(FormatText(WIDE("External exception %x"), {FormatArg::Number(0xE0001234)})),
            u"External exception E0001234");
  EXPECT_EQ(FromText(FormatText(WIDE("%x"), {FormatArg::Number(0)})), u"0");
  EXPECT_EQ(FromText(FormatText(WIDE("I/O error %d"), {FormatArg::Signed(-2147483647 - 1)})),
            u"I/O error -2147483648");
  EXPECT_EQ(FromText(FormatText(WIDE("100%%"), {})), u"100%");
  std::u16string pointer_digits(2 * sizeof(void*) - 3, u'0');
  EXPECT_EQ(FromText(FormatText(WIDE("%p"), {FormatArg::Pointer(reinterpret_cast<void*>(0xA5F))})),
            pointer_digits + u"A5F");
}

TEST_F(ReportFormatTest, MalformedTemplateOrArgumentRaisesConvertError) {
  const WCHAR* const templates[] = {WIDE("%"), WIDE("%q"), WIDE("%."), WIDE("%.8"), WIDE("%s %s"), WIDE("%x")};
  Text one(WIDE("one"));
  for (std::size_t i = 0; i < sizeof(templates) / sizeof(templates[0]); ++i) {
    SCOPED_TRACE(testing::Message() << "template #" << i);
    try {
      FormatText(templates[i], {one});
      ADD_FAILURE() << "no failure raised";
    } catch (const RaisedFailure& raised) {
      Exception* failure = raised.failure;
      HandledFailure handled(failure);
      EXPECT_EQ(std::u16string(failure->ClassName()), u"EConvertError");
    }
  }
}

struct TrimCase {
  const char* name;
  std::u16string system_text;
  std::u16string expected;
};

TEST_F(ReportFormatTest, SystemErrorTextTrimsOnlyTheEnd) {
  const TrimCase cases[] = {
      {"full stop and line break", u"Service does not exist.\r\n", u"Service does not exist"},
      {"several full stops and blanks", u"Wait... . \t \r\n", u"Wait"},
      {"breaks and stops inside stay", u"First.\r\nSecond. Third.\r\n", u"First.\r\nSecond. Third"},
      {"only stops, blanks and controls", u". .\t.\r\n\x01", u""},
      {"exclamation mark kept", u"Stop now!\r\n", u"Stop now!"},
      {"no-break space kept", u"Spaced\u00A0", u"Spaced\u00A0"},
      {"insert sequence kept", u"Cannot open %1.\r\n", u"Cannot open %1"},
      {"nothing to trim", u"Done", u"Done"},
      {"leading blanks stay", u"  lead.", u"  lead"},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake();
    Fake().messages[1060] = c.system_text;
    EXPECT_EQ(FromText(SystemErrorText(1060)), c.expected);
  }
}

TEST_F(ReportFormatTest, SystemErrorTextAsksTheSystemOnceIntoItsOwnArea) {
  Fake().messages[0x80000000u] = u"Top bit.\r\n";
  EXPECT_EQ(FromText(SystemErrorText(0x80000000u)), u"Top bit");
  ASSERT_EQ(Fake().format_message_calls.size(), 1u);
  const auto& call = Fake().format_message_calls[0];
  EXPECT_EQ(call.flags, 0x3200u);
  EXPECT_TRUE(call.source_null);
  EXPECT_EQ(call.id, 0x80000000u);
  EXPECT_EQ(call.language, 0u);
  EXPECT_EQ(call.size, 256u);
  EXPECT_TRUE(call.arguments_null);
}

TEST_F(ReportFormatTest, SystemErrorTextEmptyWhenTheSystemHasNone) {
  EXPECT_EQ(FromText(SystemErrorText(424242)), u"");
  EXPECT_EQ(Fake().format_message_calls.size(), 1u);  // no second language, no fallback
}

TEST_F(ReportFormatTest, SystemErrorTextOfAFullArea) {
  Fake().messages[7] = std::u16string(300, u'x');
  EXPECT_EQ(FromText(SystemErrorText(7)), std::u16string(255, u'x'));
}

TEST_F(ReportFormatTest, BooleanWords) {
  EXPECT_EQ(FromText(BooleanWord(1)), u"True");
  EXPECT_EQ(FromText(BooleanWord(0)), u"False");
  EXPECT_EQ(FromText(BooleanWord(0x80)), u"True");
  EXPECT_EQ(FromText(BooleanWord(0)), u"False");
}

// The three pieces, each between bars.
std::u16string Pieces(const FailureDescription& line) {
  return u"|" + FromText(line.class_name) + u"|" + FromText(line.separator) + u"|" + FromText(line.message) + u"|";
}

TEST_F(ReportFormatTest, DescribeFailureUsesTheMostDerivedClassName) {
  EInOutError io(Text(WIDE("File access denied")), 5);
  const Exception& as_base = io;
  EXPECT_EQ(Pieces(DescribeFailure(as_base)), u"|EInOutError|: |File access denied|");
  EOutOfMemory empty{Text()};
  EXPECT_EQ(Pieces(DescribeFailure(empty)), u"|EOutOfMemory|: ||");
  EAccessViolation broken(Text(WIDE("line one\r\nline two")), nullptr);
  EXPECT_EQ(Pieces(DescribeFailure(broken)), u"|EAccessViolation|: |line one\r\nline two|");
}

}  // namespace
