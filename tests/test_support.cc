#include "test_support.h"

#include "runtime/console_writer.h"
#include "runtime/failures.h"
#include "runtime/process.h"
#include "service_restart.h"

Text ToText(const std::u16string& s) { return Text(s.data(), s.size()); }
std::u16string FromText(const Text& t) { return std::u16string(t.data(), t.size()); }

std::u16string Hex(std::uintptr_t value) {
  std::u16string digits;
  for (std::size_t i = 0; i < 2 * sizeof(void*); ++i, value >>= 4) {
    digits.insert(digits.begin(), u"0123456789ABCDEF"[value & 0xF]);
  }
  return digits;
}

void PlatformTest::SetUp() {
  ResetFake();
  ManagerHandle = nullptr;
  ServiceHandle = nullptr;
  LastError = 0;
  ServiceStatus = {};
  ServiceArgs = nullptr;
  ConsoleFlag = false;
  PendingIoError = 0;
  if (failure_handling_) {
    StartUp();
  } else {
    SetUpStandardOutput();
  }
}

void PlatformTest::TearDown() {
  if (FailureHandlingInPlace()) {
    RemoveFailureHandling();
  }
}
