#include "runtime/last_resort.h"

#include <cstdint>

#include "runtime/console_writer.h"
#include "runtime/fixed_text.h"
#include "runtime/module_name.h"
#include "runtime/process.h"
#include "runtime/storage.h"

namespace {

const WCHAR kReportStart[] = WIDE("Exception ");
const WCHAR kReportModule[] = WIDE(" in module ");
const WCHAR kReportAt[] = WIDE(" at ");
// Offsets are taken from a fixed 0x1000 when the address lies in no module:
// the usual start of a program's code.
constexpr std::uintptr_t kDefaultCodeBase = 0x1000;

// Writes the report in the OEM code page, then CR LF. Neither result is
// looked at: a lost report still ends with exit code 1.
void WriteReport(const WCHAR* report, std::size_t length) {
  HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
  int count = WideCharToMultiByte(CP_OEMCP, 0, report, static_cast<int>(length), nullptr, 0, nullptr,
                                  nullptr);
  if (count > 0) {
    // Straight from the heap: storage running out here must not raise again.
    char* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(count)));
    if (bytes != nullptr) {
      count = WideCharToMultiByte(CP_OEMCP, 0, report, static_cast<int>(length), bytes, count, nullptr,
                                  nullptr);
      if (count > 0) {
        WriteBytes(error_output, bytes, static_cast<std::size_t>(count));
      }
      HeapFree(GetProcessHeap(), 0, bytes);
    }
  }
  WriteBytes(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2);
}

}  // namespace

std::size_t FailureReportText(const Object* failure, const void* address, WCHAR* report,
                              std::size_t capacity) {
  ModuleName module;
  std::uintptr_t where = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t offset = 0;
  if (const void* base = FindModule(address, &module)) {
    offset = where - reinterpret_cast<std::uintptr_t>(base);
  } else {
    FindProgramModule(&module);
    offset = address == nullptr ? 0 : where - kDefaultCodeBase;
  }

  const Exception* exception = failure != nullptr ? failure->AsException() : nullptr;
  FixedText<WCHAR> text(report, capacity);
  text.Append(kReportStart);
  text.Append(failure != nullptr ? failure->ClassName() : WIDE("Object"));
  text.Append(kReportModule);
  text.Append(module.Name(), module.NameLength());
  text.Append(kReportAt);
  text.AppendNumber(offset, 16, 2 * sizeof(void*));
  text.Append(WIDE(".\r\n"));
  if (exception != nullptr) {
    const Text& message = exception->Message;
    text.Append(message.data(), message.size());
    if (!message.empty() && message.back() != '.') {
      text.Append(WIDE("."));
    }
  }
  text.Append(WIDE("\r\n"));
  return text.size();
}

void LastResortHandler(Object* failure, const void* address) {
  // The process ends here, by the report: a release that a damaged heap
  // refuses from now on would only raise anew, and the report be lost.
  ReleasesChecked = false;
  for (;;) {
    if (!FailureHandlingInPlace()) {
      RunError(kRunErrorRaised, address);
    }
    try {
      WCHAR report[kFailureReportCapacity];
      std::size_t length = FailureReportText(failure, address, report, kFailureReportCapacity);
      // What the run left in the channel goes out before the report; if that
      // fails, its failure is reported instead.
      StandardOutput().DrainOutput();
      CheckIoError();
      ReleaseFailure(failure);
      if (ConsoleFlag) {
        WriteReport(report, length);
      }
      EndProcess(1);
    } catch (const RaisedFailure& next) {
      ReleaseFailure(failure);
      failure = TakeFailure(next);
      address = failure->RaiseAddress;
    }
  }
}
