// The template engine of every text of the program, the report's and the
// run-time frame's own messages; its digits are fixed_text.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "runtime/fixed_text.h"
#include "runtime/platform.h"
#include "runtime/text.h"

// A value for one placeholder of a template: a 32-bit number, a text or an
// address.
class FormatArg {
 public:
  enum class Kind { kNumber, kText, kPointer };

  // The bit pattern is kept; "%x" reads it unsigned and "%d" signed.
  static FormatArg Number(std::uint32_t bits) { return FormatArg(Kind::kNumber, bits, nullptr, nullptr); }
  static FormatArg Signed(std::int32_t value) { return Number(static_cast<std::uint32_t>(value)); }
  static FormatArg Pointer(const void* address) { return FormatArg(Kind::kPointer, 0, nullptr, address); }
  FormatArg(const Text& text) : FormatArg(Kind::kText, 0, &text, nullptr) {}

  Kind kind() const { return kind_; }
  std::uint32_t number() const { return number_; }
  const Text& text() const { return *text_; }
  const void* pointer() const { return pointer_; }

 private:
  FormatArg(Kind kind, std::uint32_t number, const Text* text, const void* pointer)
      : kind_(kind), number_(number), text_(text), pointer_(pointer) {}

  Kind kind_;
  std::uint32_t number_;
  const Text* text_;
  const void* pointer_;
};

// Fills the placeholders of a template in order: "%s" a text, inserted as it
// is; "%x" and "%.8x" a number in uppercase hexadecimal, the precision being a
// minimum digit count; "%d" a signed decimal number; "%p" an address in as
// many hexadecimal digits as a pointer has. "%%" gives "%". The conversion
// letter may be of either case. A malformed template, or an argument of the
// wrong kind, raises EConvertError.
Text FormatText(const Text& format, std::initializer_list<FormatArg> args);
