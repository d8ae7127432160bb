/*
 * Exercises Text through self-append, copy, resize and move, then makes growth fail in two ways,
 * by an impossible length and by a refused allocation.
 */
#include "runtime/text.h"

#include "runtime/failures.h"
#include "test_support.h"

namespace {

class TextTest : public PlatformTest {};

TEST_F(TextTest, GrowsKeepsItsUnitsAndStaysTerminated) {
  Text empty;
  ASSERT_NE(empty.c_str(), nullptr);
  EXPECT_EQ(empty.c_str()[0], 0);

  Text text(WIDE("ab"));
  // Each pass doubles the text: 2 units become 64 after five, the 32 pairs built below.
  for (int i = 0; i < 5; ++i) {
    text.append(text);  // the source lies inside the text itself
  }
  std::u16string expected;
  for (int i = 0; i < 32; ++i) expected += u"ab";
  EXPECT_EQ(FromText(text), expected);
  EXPECT_EQ(text.c_str()[text.size()], 0);

  Text copy = text;
  copy.resize(3);
  EXPECT_EQ(FromText(copy), u"aba");
  copy.resize(5);
  // The explicit length keeps the two zero units, where a plain literal would end at the first.
  EXPECT_EQ(FromText(copy), std::u16string(u"aba\0\0", 5));
  EXPECT_EQ(text.size(), 64u);

  Text moved = static_cast<Text&&>(copy);
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_TRUE(copy.empty());
}

TEST_F(TextTest, ALengthThatCannotBeHadRaises) {
  Text text(WIDE("x"));
  // At two bytes a unit, this length plus a terminator needs exactly one byte more than size_t can
  // hold.
  OwnedFailure<Exception> failure = RaisedBy([&] { text.resize(static_cast<std::size_t>(-1) / 2); });
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(ClassOf(*failure), u"EIntOverflow");
  Fake().fail_allocation = [](int) { return true; };
  EXPECT_EQ(RaisedBy([&] { text.append(WIDE("more than the first area holds")); }).get(), OutOfMemoryFailure);
  Fake().fail_allocation = nullptr;
  EXPECT_EQ(FromText(text), u"x");  // unchanged by the failed growth
}

}  // namespace
