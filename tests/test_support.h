// Shared set-up for tests that run program code against the fake platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fake_platform.h"
#include "runtime/failures.h"
#include "runtime/text.h"

// Holds a failure object as a handler does: ReleaseFailure ends it.
struct FailureRelease {
  void operator()(Object* failure) const { ReleaseFailure(failure); }
};
template <class T>
using OwnedFailure = std::unique_ptr<T, FailureRelease>;

// The exit code with which the body ends the process; a test failure when it
// does not end it.
UINT ExitCodeOf(const std::function<void()>& body);
// The failure that the body raised, taken as a handler takes it; null, and a
// test failure, when it raised none.
OwnedFailure<Exception> RaisedBy(const std::function<void()>& body);
// The failure's own class name.
std::u16string ClassOf(const Exception& failure);
const void* Address(std::uintptr_t value);

// How many calls of the platform operation the fake was asked.
int CallCount(const char* name);
// Standard output is a console from here on.
void OnConsole();

// A module file name of 276 characters, which GetModuleFileNameW's area of
// 261 cuts: of its last part, "long-named-module.dll", the 260 characters
// kept hold "long-n" only.
extern const std::u16string kLongModulePath;

// UTF-8 test strings to the program's texts and back; the tests use only
// characters below U+0800 and none outside the basic plane.
Text ToText(const std::u16string& s);
std::u16string FromText(const Text& t);
// An address as "%p" writes it: uppercase, as many digits as a pointer has.
std::u16string Hex(std::uintptr_t value);

// A fresh fake and a fresh process: variables zero, channel closed, failure
// handling in place when asked.
class PlatformTest : public ::testing::Test {
 protected:
  explicit PlatformTest(bool failure_handling = true) : failure_handling_(failure_handling) {}
  void SetUp() override;
  void TearDown() override;

 private:
  bool failure_handling_;
};
