/*
 * Builds the report's texts from error codes, flags and failures; the functions share no state and
 * do not call one another.
 */
#include "tool/report_format.h"

#include "runtime/failures.h"

namespace {

// A line width of 0: the system keeps its own line breaks.
constexpr DWORD kSystemMessageFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kSystemMessageArea = 256;

}  // namespace

Text SystemErrorText(std::uint32_t code) {
  WCHAR area[kSystemMessageArea];
  DWORD n = FormatMessageW(kSystemMessageFlags, nullptr, code, 0, area, kSystemMessageArea, nullptr);
  if (n >= kSystemMessageArea) {
    n = kSystemMessageArea - 1;
  }
  // FormatMessageW gives 0 on failure, so the loop is skipped and the text is empty. "Access is
  // denied." with its line break shrinks from 19 characters to 16.
  while (n > 0 && (static_cast<std::uint16_t>(area[n - 1]) < 0x21 || area[n - 1] == '.')) {
    --n;
  }
  return Text(area, n);
}

Text BooleanWord(std::uint8_t flag) { return Text(flag != 0 ? WIDE("True") : WIDE("False")); }

FailureDescription DescribeFailure(const Exception& failure) {
  return {Text(failure.ClassName()), Text(WIDE(": ")), failure.Message};
}
