/*
 * Feeds whole command lines to CommandLineArgument and compares the argument it returns with the
 * expected one. The cases stand in one table, and a single test puts each line into the fake
 * platform before it asks for argument n.
 */
#include "tool/command_line.h"

#include "test_support.h"

namespace {

struct ArgumentCase {
  const char* name;
  std::u16string command_line;
  // Counts from 0, the program path; a number past the last argument gives an empty text.
  unsigned n;
  std::u16string expected;
};

// Quote pairs count differently by place. Ahead of an argument they are skipped like blanks, so in
// "" host the name becomes argument 0 and argument 1 is empty; in "a""b" the middle two close one
// stretch and open the next, giving ab. A backslash is copied as it stands, so a quote after it
// still opens a stretch.
const ArgumentCase kArgumentCases[] = {
    {"no argument", u"svcrestart.exe", 1, u""},
    {"blanks after the program only", u"svcrestart.exe   ", 1, u""},
    {"plain name", u"svcrestart.exe host1", 1, u"host1"},
    {"quoted program path", u"\"C:\\Program Files\\svcrestart.exe\" host1", 1, u"host1"},
    {"quoted program path itself", u"\"C:\\Program Files\\svcrestart.exe\" host1", 0,
     u"C:\\Program Files\\svcrestart.exe"},
    {"quoted name with a blank", u"svcrestart.exe \"my host\"", 1, u"my host"},
    {"quoted stretch joins its neighbours", u"svcrestart.exe ab\"c d\"ef", 1, u"abc def"},
    {"two stretches side by side", u"svcrestart.exe \"a\"\"b\"", 1, u"ab"},
    {"empty pair before the name", u"svcrestart.exe \"\" host", 1, u"host"},
    {"empty pairs glued to the name", u"svcrestart.exe \"\"\"\"host", 1, u"host"},
    {"one empty pair glued to the name", u"svcrestart.exe \"\"srv01", 1, u"srv01"},
    {"empty pair after the name is dropped", u"svcrestart.exe host\"\"", 1, u"host"},
    {"empty pair before the program path", u"\"\" host", 1, u""},
    {"tabs and control characters separate", u"svcrestart.exe\t\x01host\x1f", 1, u"host"},
    {"control characters inside a stretch are kept", u"svcrestart.exe \"a\tb\"", 1, u"a\tb"},
    {"backslashes are ordinary", u"svcrestart.exe \\\\srv\\\"a b\"", 1, u"\\\\srv\\a b"},
    {"backslash before a quote does not escape it", u"svcrestart.exe a\\\"b c\"", 1, u"a\\b c"},
    {"unterminated quote runs to the end", u"svcrestart.exe \"my host", 1, u"my host"},
    {"lone quote at the end", u"svcrestart.exe \"", 1, u""},
    {"empty command line", u"", 1, u""},
    {"second argument ignored", u"svcrestart.exe host1 host2", 1, u"host1"},
    {"second argument when asked", u"svcrestart.exe host1 host2", 2, u"host2"},
    {"percent sequences unchanged", u"svcrestart.exe %s%.8x%", 1, u"%s%.8x%"},
    // "!" is the first character above the blank: part of a name, never a separator.
    {"a name that starts with !", u"svcrestart.exe !srv", 1, u"!srv"},
    {"! inside a name", u"svcrestart.exe srv!01", 1, u"srv!01"},
    {"characters above ASCII", u"svcrestart.exe h\u00F4st\u0100", 1, u"h\u00F4st\u0100"},
};

class CommandLineTest : public PlatformTest {};

TEST_F(CommandLineTest, TakesArgumentsApart) {
  for (const ArgumentCase& c : kArgumentCases) {
    SCOPED_TRACE(c.name);
    // Set before the call, because CommandLineArgument fetches the line afresh and keeps no
    // position between calls.
    Fake().command_line = c.command_line;
    EXPECT_EQ(FromText(CommandLineArgument(c.n)), c.expected);
  }
}

}  // namespace
