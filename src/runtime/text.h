// Text: a counted sequence of UTF-16 code units, held in the program's own
// storage. It may be empty and may hold any code unit, "%" and line breaks
// included. It is always followed by a zero unit, so that c_str() can be
// handed to the system; that unit is not part of the text.
//
// The program's own class rather than std::basic_string: the standard one
// reports impossible lengths with the library's own exception classes, which
// bring most of the C++ library into the program.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "runtime/platform.h"
#include "runtime/storage.h"

template <class Unit>
class BasicText {
 public:
  BasicText() = default;
  BasicText(const Unit* text) : BasicText(text, LengthOf(text)) {}
  BasicText(const Unit* text, std::size_t length) { append(text, length); }
  BasicText(const BasicText& other) : BasicText(other.data(), other.size()) {}
  BasicText(BasicText&& other) noexcept : units_(other.units_), size_(other.size_), capacity_(other.capacity_) {
    other.units_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  BasicText& operator=(BasicText other) noexcept {
    Swap(other);
    return *this;
  }
  ~BasicText() noexcept(false) { FreeMem(units_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Never null: an empty text is an empty zero-terminated string.
  const Unit* data() const { return units_ != nullptr ? units_ : kNone; }
  Unit* data() { return units_ != nullptr ? units_ : const_cast<Unit*>(kNone); }
  const Unit* c_str() const { return data(); }
  const Unit& operator[](std::size_t i) const { return units_[i]; }
  Unit& operator[](std::size_t i) { return units_[i]; }
  const Unit& back() const { return units_[size_ - 1]; }

  void push_back(Unit unit) { append(&unit, 1); }
  void append(const Unit* text) { append(text, LengthOf(text)); }
  void append(const BasicText& text) { append(text.data(), text.size()); }
  void append(const Unit* text, std::size_t length) {
    if (length == 0) {
      return;
    }
    if (length > kMaxLength - size_) {
      RaiseTextLengthOverflow();
    }
    std::size_t needed = size_ + length;
    if (needed > capacity_) {
      std::size_t capacity = capacity_ < 8 ? 8 : capacity_;
      while (capacity < needed) {
        capacity = capacity > kMaxLength / 2 ? needed : capacity * 2;
      }
      // The old units stay until the new copy is made: text may lie among them.
      Unit* old = Grow(capacity);
      std::memcpy(units_ + size_, text, length * sizeof(Unit));
      FreeMem(old);
    } else {
      std::memmove(units_ + size_, text, length * sizeof(Unit));
    }
    size_ = needed;
    units_[size_] = 0;
  }
  // Makes the text length units long, new units zero.
  void resize(std::size_t length) {
    if (length <= size_) {
      size_ = length;
      if (units_ != nullptr) {
        units_[size_] = 0;
      }
      return;
    }
    if (length > kMaxLength) {
      RaiseTextLengthOverflow();
    }
    if (length > capacity_) {
      FreeMem(Grow(length));  // exactly the size asked for
    }
    std::memset(units_ + size_, 0, (length - size_) * sizeof(Unit));
    size_ = length;
    units_[size_] = 0;
  }

 private:
  static constexpr std::size_t kMaxLength = static_cast<std::size_t>(-1) / sizeof(Unit) / 2;
  static constexpr Unit kNone[1] = {0};

  static std::size_t LengthOf(const Unit* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
      ++length;
    }
    return length;
  }
  // Moves the units to a new area of the capacity; gives the old one to free.
  Unit* Grow(std::size_t capacity) {
    Unit* units = static_cast<Unit*>(GetMem((capacity + 1) * sizeof(Unit)));
    if (size_ > 0) {
      std::memcpy(units, units_, size_ * sizeof(Unit));
    }
    Unit* old = units_;
    units_ = units;
    capacity_ = capacity;
    return old;
  }
  void Swap(BasicText& other) noexcept {
    std::swap(units_, other.units_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  Unit* units_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

using Text = BasicText<WCHAR>;
// Bytes in a code page, on their way to a handle.
using ByteText = BasicText<char>;
