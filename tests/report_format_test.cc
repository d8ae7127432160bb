/*
 * Checks the texts the tool prints: system error messages trimmed at the end, the words for a
 * boolean, and the three pieces that describe a failure. Messages come from the fake's table,
 * keyed by error code, and results go through FromText so that they compare as UTF-16 strings.
 */
#include "tool/report_format.h"

#include "runtime/failures.h"
#include "test_support.h"

namespace {

class ReportFormatTest : public PlatformTest {};

struct TrimCase {
  const char* name;
  std::u16string system_text;
  std::u16string expected;
};

TEST_F(ReportFormatTest, SystemErrorTextTrimsOnlyTheEnd) {
  // Full stops, blanks and control characters go from the end in any mixture until another
  // character is met: "Wait... . \t \r\n" comes down to "Wait".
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
  // The top bit is set to show that the code reaches the system unchanged, as an unsigned value.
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
  // The 300 units exceed the area of 256, where the terminating null takes one, so 255 are left.
  Fake().messages[7] = std::u16string(300, u'x');
  EXPECT_EQ(FromText(SystemErrorText(7)), std::u16string(255, u'x'));
}

TEST_F(ReportFormatTest, BooleanWords) {
  EXPECT_EQ(FromText(BooleanWord(1)), u"True");
  EXPECT_EQ(FromText(BooleanWord(0)), u"False");
  // Not only 1 counts as true: 0x80 has its lowest bit clear and still gives u"True".
  EXPECT_EQ(FromText(BooleanWord(0x80)), u"True");
  EXPECT_EQ(FromText(BooleanWord(0)), u"False");
}

// The three pieces, each between bars.
std::u16string Pieces(const FailureDescription& line) {
  return u"|" + FromText(line.class_name) + u"|" + FromText(line.separator) + u"|" + FromText(line.message) + u"|";
}

TEST_F(ReportFormatTest, DescribeFailureUsesTheMostDerivedClassName) {
  EInOutError io(Text(WIDE("File access denied")), 5);
  // Seen through the base type, the name has to come from the object itself and not from the
  // declared type.
  const Exception& as_base = io;
  EXPECT_EQ(Pieces(DescribeFailure(as_base)), u"|EInOutError|: |File access denied|");
  EOutOfMemory empty{Text()};
  EXPECT_EQ(Pieces(DescribeFailure(empty)), u"|EOutOfMemory|: ||");
  EAccessViolation broken(Text(WIDE("line one\r\nline two")), nullptr);
  EXPECT_EQ(Pieces(DescribeFailure(broken)), u"|EAccessViolation|: |line one\r\nline two|");
}

}  // namespace
