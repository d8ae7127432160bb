/*
 * Pins down what FormatText makes of a template and its arguments: hex digits, inserted text, the
 * remaining placeholders, and the failure raised when the two do not match. Expected strings are
 * UTF-16 and are compared after FromText() has converted the result. The fixture adds nothing of
 * its own and is there so that each test runs with PlatformTest's set-up.
 */
#include "runtime/format.h"

#include "runtime/failures.h"
#include "test_support.h"

namespace {

class FormatTest : public PlatformTest {};

struct HexCase {
  std::uint32_t value;
  std::u16string digits;
};

TEST_F(FormatTest, EightHexDigitsUppercaseWithoutSign) {
  // 1722 is 0x6BA and is padded to 000006BA. The last two decimal values have the top bit set and
  // would show a minus sign if they were treated as signed.
  const HexCase cases[] = {
      {0, u"00000000"},          {5, u"00000005"},          {1722, u"000006BA"},
      {2147483648u, u"80000000"}, {4294967295u, u"FFFFFFFF"}, {0xabcdef, u"00ABCDEF"},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.value);
    // An empty text is a valid argument: it takes up its %s and leaves "()".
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

TEST_F(FormatTest, TextIsInsertedWholeAndNotScannedAgain) {
  const std::u16string long_name(5000, u'n');
  // Just one argument is passed for each row, so scanning the inserted "%s%.8x%d%" again would run
  // out of arguments instead of copying it.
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

TEST_F(FormatTest, OtherPlaceholdersOfTheRunTimeMessages) {
  EXPECT_EQ(FromText(FormatText(WIDE("External exception %x"), {FormatArg::Number(0xE0001234)})),
            u"External exception E0001234");
  EXPECT_EQ(FromText(FormatText(WIDE("%x"), {FormatArg::Number(0)})), u"0");
  // Written as a subtraction because 2147483648 does not fit an int. This value has no positive
  // counterpart in 32 bits, so code that negates it before taking digits would overflow.
  EXPECT_EQ(FromText(FormatText(WIDE("I/O error %d"), {FormatArg::Signed(-2147483647 - 1)})),
            u"I/O error -2147483648");
  EXPECT_EQ(FromText(FormatText(WIDE("100%%"), {})), u"100%");
  // A pointer shows two digits for each byte, and three of them are "A5F": with 8-byte pointers
  // that makes 16 - 3 = 13 leading zeros.
  std::u16string pointer_digits(2 * sizeof(void*) - 3, u'0');
  EXPECT_EQ(FromText(FormatText(WIDE("%p"), {FormatArg::Pointer(reinterpret_cast<void*>(0xA5F))})),
            pointer_digits + u"A5F");
}

TEST_F(FormatTest, MalformedTemplateOrArgumentRaisesConvertError) {
  // The first four break off or go wrong inside the placeholder. "%s %s" asks for a second
  // argument when one is given, and "%x" meets a text where it needs a number.
  const WCHAR* const templates[] = {WIDE("%"), WIDE("%q"), WIDE("%."), WIDE("%.8"), WIDE("%s %s"), WIDE("%x")};
  Text one(WIDE("one"));
  for (std::size_t i = 0; i < sizeof(templates) / sizeof(templates[0]); ++i) {
    SCOPED_TRACE(testing::Message() << "template #" << i);
    OwnedFailure<Exception> failure = RaisedBy([&] { FormatText(templates[i], {one}); });
    // Stops here when nothing was raised, since the next line dereferences the failure.
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(ClassOf(*failure), u"EConvertError");
  }
}

}  // namespace
