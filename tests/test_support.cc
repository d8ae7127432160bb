#include "test_support.h"

#include "runtime/console_writer.h"
#include "runtime/failures.h"
#include "runtime/process.h"
#include "service_restart.h"

Text ToText(const std::u16string& s) { return Text(s.data(), s.size()); }
std::u16string FromText(const Text& t) { return std::u16string(t.data(), t.size()); }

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
