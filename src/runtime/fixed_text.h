// Texts built in a fixed area, without storage, for what must be written
// when nothing may be obtained: the writer of digits (of the run-time error
// line, the last-resort report and the template engine) and the builder of
// the last-resort report and of the run-time error line.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes value in the base (10 or 16; uppercase letters) right to left, so
// that its last digit stands just before end, with at least min_digits
// digits (leading zeros) and at least one. Gives where the digits start.
template <class Unit>
Unit* WriteDigits(std::uintptr_t value, unsigned base, std::size_t min_digits, Unit* end) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::size_t count = 0;
  do {
    *--end = static_cast<Unit>(kDigits[value % base]);
    value /= base;
  } while (++count < min_digits || value != 0);
  return end;
}

// The most digits a template asks for ("%.32x"), and more than a
// pointer-wide value has in base 10.
constexpr std::size_t kMostDigits = 32;

// Appends to a fixed area of units; what does not fit is cut.
template <class Unit>
class FixedText {
 public:
  FixedText(Unit* area, std::size_t capacity) : area_(area), capacity_(capacity) {}

  void Append(const Unit* text, std::size_t length) {
    for (std::size_t i = 0; i < length && size_ < capacity_; ++i) {
      area_[size_++] = text[i];
    }
  }
  void Append(const Unit* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
      ++length;
    }
    Append(text, length);
  }
  // The value in the base, with at least digits digits.
  void AppendNumber(std::uintptr_t value, unsigned base, std::size_t digits) {
    Unit text[kMostDigits];
    Unit* start = WriteDigits(value, base, digits, text + kMostDigits);
    Append(start, static_cast<std::size_t>(text + kMostDigits - start));
  }
  std::size_t size() const { return size_; }

 private:
  Unit* area_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};
