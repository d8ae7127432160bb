/*
 * Helpers with which tests run program code on the fake platform and look at how it ended. Process
 * exits and raised failures arrive here as C++ exceptions, and PlatformTest puts the runtime's
 * shared variables into a known state before each test.
 */
#include "test_support.h"

#include "runtime/storage.h"

#include <algorithm>

#include "runtime/console_writer.h"
#include "runtime/failures.h"
#include "runtime/process.h"
#include "runtime/start_up.h"

UINT ExitCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const FakeExit& exit) {
    return exit.code;
  }
  ADD_FAILURE() << "the process did not end";
  return 9999;
}

OwnedFailure<Exception> RaisedBy(const std::function<void()>& body) {
  try {
    body();
  } catch (const RaisedFailure& raised) {
    // The failure object outlives the catch block, because the returned pointer now owns it.
    return OwnedFailure<Exception>(TakeFailure(raised));
  }
  ADD_FAILURE() << "no failure raised";
  return nullptr;
}

std::u16string ClassOf(const Exception& failure) { return failure.ClassName(); }

const void* Address(std::uintptr_t value) { return reinterpret_cast<const void*>(value); }

int CallCount(const char* name) {
  return static_cast<int>(std::count(Fake().calls.begin(), Fake().calls.end(), std::string(name)));
}

void OnConsole() { Fake().file_types[FakePlatform::kStdOutput] = FILE_TYPE_CHAR; }

const std::u16string kLongModulePath = u"C:\\" + std::u16string(250, u'd') + u"\\long-named-module.dll";

Text ToText(const std::u16string& s) { return Text(s.data(), s.size()); }
std::u16string FromText(const Text& t) { return std::u16string(t.data(), t.size()); }

std::u16string Hex(std::uintptr_t value) {
  std::u16string digits;
  for (std::size_t i = 0; i < 2 * sizeof(void*); ++i, value >>= 4) {
    // The lowest digit is found first, so each goes in front: 0x1A2 gives 2, A, 1, then zeros up
    // to the pointer's width.
    digits.insert(digits.begin(), u"0123456789ABCDEF"[value & 0xF]);
  }
  return digits;
}

void PlatformTest::SetUp() {
  ResetFake();
  PendingIoError = 0;
  // A last-resort report of an earlier test stopped it.
  ReleasesChecked = true;
  // As the program sets it first.
  ConsoleFlag = true;
  if (failure_handling_) {
    StartUp();
  } else {
    SetUpStandardOutput();
  }
}

void PlatformTest::TearDown() {
  // A test that ran the end sequence has already taken failure handling down.
  if (FailureHandlingInPlace()) {
    RemoveFailureHandling();
  }
}
