/*
 * Builds the program's message texts: filled templates, system error texts, and the printed forms
 * of a flag and a failure. FormatText walks its template once, left to right, and takes arguments
 * strictly in order through NextArg; AppendDigits writes numbers and pointers for it. A malformed
 * template, a missing argument or one of the wrong kind ends in an EConvertError, while arguments
 * left over are ignored.
 */
#include "report_format.h"

#include "runtime/failures.h"

namespace {

// FormatMessageW with FROM_SYSTEM | ARGUMENT_ARRAY | IGNORE_INSERTS and a
// line width of 0, so the system keeps its own line breaks.
constexpr DWORD kSystemMessageFlags = 0x3200;
constexpr DWORD kSystemMessageArea = 256;

const WCHAR kHexDigits[] = WIDE("0123456789ABCDEF");

[[noreturn]] void RaiseConvertError() {
  RaiseFailure(new EConvertError(Text(WIDE("Invalid format template"))));
}

// Pointer-wide arithmetic: no double-width division on the 32-bit build.
void AppendDigits(Text& out, std::uintptr_t value, unsigned base, std::size_t min_digits) {
  // Large enough for a 64-bit value in base 10, which takes 20 digits; the padding zeros never
  // pass through it.
  WCHAR digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = kHexDigits[value % base];
    value /= base;
  } while (value != 0);
  // The digits were gathered lowest first, so padding goes out before they are read back in
  // reverse: 0x1F in base 16 with min_digits 4 gives two zeros, then 1F.
  for (std::size_t i = count; i < min_digits; ++i) {
    out.push_back(WIDE("0")[0]);
  }
  while (count > 0) {
    out.push_back(digits[--count]);
  }
}

const FormatArg& NextArg(const FormatArg*& next, const FormatArg* end, FormatArg::Kind kind) {
  if (next == end || next->kind() != kind) {
    RaiseConvertError();
  }
  return *next++;
}

}  // namespace

Text FormatText(const Text& format, std::initializer_list<FormatArg> args) {
  const FormatArg* next = args.begin();
  const FormatArg* end = args.end();
  Text out;
  std::size_t i = 0;
  const std::size_t length = format.size();
  while (i < length) {
    WCHAR c = format[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i < length && format[i] == '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t precision = 0;
    if (i < length && format[i] == '.') {
      ++i;
      if (i == length || format[i] < '0' || format[i] > '9') {
        RaiseConvertError();
      }
      while (i < length && format[i] >= '0' && format[i] <= '9') {
        precision = precision * 10 + static_cast<std::size_t>(format[i] - '0');
        // Checked after each digit, so the number cannot overflow however long it is: 32 passes,
        // 33 raises.
        if (precision > 32) {
          RaiseConvertError();
        }
        ++i;
      }
    }
    if (i == length) {
      RaiseConvertError();
    }
    WCHAR letter = format[i++];
    if (letter >= 'A' && letter <= 'Z') {
      letter = static_cast<WCHAR>(letter - 'A' + 'a');
    }
    switch (letter) {
      case 's':
        // Inserted as it is: a "%" inside the argument is an ordinary character.
        out.append(NextArg(next, end, FormatArg::Kind::kText).text());
        break;
      case 'x':
        AppendDigits(out, NextArg(next, end, FormatArg::Kind::kNumber).number(), 16, precision);
        break;
      case 'd': {
        std::int32_t value =
            static_cast<std::int32_t>(NextArg(next, end, FormatArg::Kind::kNumber).number());
        std::uint32_t bits = static_cast<std::uint32_t>(value);
        // Negated as unsigned, because the lowest value has no positive int32 counterpart:
        // -2147483648 gives 2147483648. Precision counts digits only, so -5 under %.3d becomes
        // -005.
        std::uint32_t magnitude = value < 0 ? 0u - bits : bits;
        if (value < 0) {
          out.push_back('-');
        }
        AppendDigits(out, magnitude, 10, precision);
        break;
      }
      case 'p':
        AppendDigits(out,
                     reinterpret_cast<std::uintptr_t>(NextArg(next, end, FormatArg::Kind::kPointer).pointer()),
                     16, sizeof(void*) * 2);
        break;
      default:
        RaiseConvertError();
    }
  }
  return out;
}

Text SystemErrorText(std::uint32_t code) {
  WCHAR area[kSystemMessageArea];
  DWORD n = FormatMessageW(kSystemMessageFlags, nullptr, code, 0, area, kSystemMessageArea, nullptr);
  if (n >= kSystemMessageArea) {
    n = kSystemMessageArea - 1;
  }
  // Cuts the line break and period that system messages tend to end in: "Access is denied." with
  // its line break becomes "Access is denied". A failed lookup gives n = 0 and so an empty text.
  while (n > 0 && (static_cast<std::uint16_t>(area[n - 1]) < 0x21 || area[n - 1] == '.')) {
    --n;
  }
  return Text(area, n);
}

Text BooleanWord(std::uint8_t flag) { return Text(flag != 0 ? WIDE("True") : WIDE("False")); }

FailureDescription DescribeFailure(const Exception& failure) {
  return {Text(failure.ClassName()), Text(WIDE(": ")), failure.Message};
}
