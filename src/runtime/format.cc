/*
 * Expands a template in one pass from left to right: ordinary characters are copied, and each
 * placeholder takes the next argument through NextArg, which checks its kind. Numbers and
 * addresses go through AppendDigits. Template and argument errors raise from RaiseConvertError, so
 * a caller gets a complete text or none; arguments left over raise nothing.
 */
#include "runtime/format.h"

#include "runtime/failures.h"

namespace {

[[noreturn]] void RaiseConvertError() {
  RaiseFailure(new EConvertError(Text(WIDE("Invalid format template"))));
}

// Pointer-wide arithmetic: no double-width division on the 32-bit build.
// The template's precision is at most kMostDigits.
void AppendDigits(Text& out, std::uintptr_t value, unsigned base, std::size_t min_digits) {
  // WriteDigits does not check where the area begins; the cap on min_digits is what keeps it
  // inside.
  WCHAR area[kMostDigits];
  WCHAR* end = area + kMostDigits;
  WCHAR* start = WriteDigits(value, base, min_digits, end);
  out.append(start, static_cast<std::size_t>(end - start));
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
        // Tested after each digit, so a long run of digits raises before precision could overflow:
        // 32 passes, 33 raises.
        if (precision > kMostDigits) {
          RaiseConvertError();
        }
        ++i;
      }
    }
    if (i == length) {
      RaiseConvertError();
    }
    // No width is supported: in "%8x" the 8 is taken as the letter and raises.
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
        // Negated as unsigned, since the lowest value has no positive int32 counterpart:
        // -2147483648 has the bits 0x80000000, and 0 minus them is 0x80000000 again, printed as
        // 2147483648 after the sign.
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
