#include "runtime/process.h"

#include "runtime/console_writer.h"
#include "runtime/faults.h"
#include "runtime/module_name.h"

std::int32_t ProcessExitCode = 0;
const void* RunErrorAddress = nullptr;

namespace {

bool end_sequence_done = false;

const WCHAR kReportStart[] = WIDE("Exception ");
const WCHAR kReportModule[] = WIDE(" in module ");
const WCHAR kReportAt[] = WIDE(" at ");
// Offsets are taken from a fixed 0x1000 when the address lies in no module:
// the usual start of a program's code.
constexpr std::uintptr_t kDefaultCodeBase = 0x1000;

// Appends to a fixed area; what does not fit is cut.
class FixedText {
 public:
  FixedText(WCHAR* area, std::size_t capacity) : area_(area), capacity_(capacity) {}

  void Append(const WCHAR* text, std::size_t length) {
    for (std::size_t i = 0; i < length && size_ < capacity_; ++i) {
      area_[size_++] = text[i];
    }
  }
  void Append(const WCHAR* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
      ++length;
    }
    Append(text, length);
  }
  void AppendHex(std::uintptr_t value, std::size_t digits) {
    static const WCHAR kDigits[] = WIDE("0123456789ABCDEF");
    WCHAR text[2 * sizeof(std::uintptr_t)];
    for (std::size_t i = digits; i > 0; --i) {
      text[i - 1] = kDigits[value & 0xF];
      value >>= 4;
    }
    Append(text, digits);
  }
  std::size_t size() const { return size_; }

 private:
  WCHAR* area_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

void WriteBytes(HANDLE handle, const char* bytes, std::size_t count) {
  DWORD written = 0;
  WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr);
}

void EndSequence() {
  if (end_sequence_done) {
    return;
  }
  end_sequence_done = true;
  // The message texts are constants of the program: nothing to release.
  RemoveFailureHandling();
  StandardOutput().CloseOutput();
}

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

void StartUp() {
  end_sequence_done = false;
  ProcessExitCode = 0;
  RunErrorAddress = nullptr;
  InstallFaultHandling();
  SetUpStandardOutput();
  InstallFailureHandling();
}

std::size_t RunErrorLine(std::int32_t number, const void* address, char* line) {
  static const char kPattern[] = "Runtime error     at ";
  static const char kDigits[] = "0123456789ABCDEF";
  std::size_t size = 0;
  for (; kPattern[size] != 0; ++size) {
    line[size] = kPattern[size];
  }
  for (std::size_t i = 0; i < 2 * sizeof(void*); ++i) {
    line[size++] = '0';
  }
  // The number's last digit is the 17th character; at least one digit.
  std::uint32_t value = static_cast<std::uint32_t>(number);
  std::size_t at = 16;
  do {
    line[at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && at-- > 0);
  std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = size; bits != 0; bits >>= 4) {
    line[--i] = kDigits[bits & 0xF];
  }
  return size;
}

void EndProcess(std::int32_t code) {
  ProcessExitCode = code;
  if (RunErrorAddress != nullptr) {
    char line[kRunErrorLineSize];
    std::size_t size = RunErrorLine(ProcessExitCode, RunErrorAddress, line);
    StandardOutput().WriteOutIgnoringFailure();
    WriteBytes(GetStdHandle(STD_OUTPUT_HANDLE), line, size);
    WriteBytes(GetStdHandle(STD_OUTPUT_HANDLE), "\r\n", 2);
    RunErrorAddress = nullptr;
  }
  EndSequence();
  ExitProcess(static_cast<UINT>(ProcessExitCode));
}

void RunError(std::int32_t number, const void* address) {
  RunErrorAddress = address;
  EndProcess(number);
}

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
  FixedText text(report, capacity);
  text.Append(kReportStart);
  text.Append(failure != nullptr ? failure->ClassName() : WIDE("Object"));
  text.Append(kReportModule);
  text.Append(module.Name(), module.NameLength());
  text.Append(kReportAt);
  text.AppendHex(offset, 2 * sizeof(void*));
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
      WriteReport(report, length);
      EndProcess(1);
    } catch (const RaisedFailure& next) {
      ReleaseFailure(failure);
      failure = TakeFailure(next);
      address = failure->RaiseAddress;
    }
  }
}
