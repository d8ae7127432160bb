// The standard-output text channel: texts are converted to the ANSI code page
// and gathered in a 128-byte buffer that is handed to WriteFile when it
// fills, and at each flush when standard output is a console.
//
// No operation raises: a failing one leaves its I/O error number in
// PendingIoError, and CheckIoError, run after each output statement, turns
// it into an EInOutError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform.h"
#include "runtime/text.h"

// The I/O error number of a failed open, whatever the system reported.
constexpr std::int32_t kIoErrorOpenFailed = 105;

// Per thread in the design; the program runs its code on one thread only,
// and a plain variable needs no storage of the run-time's on first use
// (exception_storage_win.cc).
extern std::int32_t PendingIoError;

class ConsoleWriter {
 public:
  static constexpr std::size_t kBufferSize = 128;

  void WriteText(const WCHAR* text, std::size_t length);
  void WriteText(const Text& text) { WriteText(text.data(), text.size()); }
  void EndLine();
  void FlushOutput();
  void DrainOutput();
  void CloseOutput();

  // For the run-time error line: pending bytes go out, a failure is ignored.
  void WriteOutIgnoringFailure();

  bool IsOpen() const { return open_; }
  std::size_t PendingCount() const { return pending_; }

 private:
  bool Open();
  void Append(const char* bytes, std::size_t count);
  // Hands the pending bytes to WriteFile; 0, or the system's error code.
  std::int32_t WriteOut();

  HANDLE handle_ = nullptr;
  bool open_ = false;
  bool crlf_line_end_ = true;
  bool flush_writes_out_ = false;
  std::size_t pending_ = 0;
  char buffer_[kBufferSize] = {};
};

// The process's channel and its code page, set up at start-up.
ConsoleWriter& StandardOutput();
void SetUpStandardOutput();
UINT AnsiCodePage();

// Raises the EInOutError for a pending I/O error number, if there is one.
void CheckIoError();
// The message of an EInOutError with this number.
Text IoErrorMessage(std::int32_t number);
