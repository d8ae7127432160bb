/*
 * Carries output from WriteText and EndLine through Append into one buffer, and from there through
 * WriteOut, the only caller of WriteFile. The channel opens itself at the first Append, so
 * SetUpStandardOutput merely resets it and reads the code page. Errors do not stop the caller;
 * they wait in PendingIoError until CheckIoError clears the number and raises.
 */
#include "runtime/console_writer.h"

#include <cstring>

#include "runtime/failures.h"
#include "runtime/format.h"

// Zero means no error. A newer number replaces one not yet checked.
std::int32_t PendingIoError = 0;

namespace {

ConsoleWriter standard_output;
UINT ansi_code_page = 0;

struct IoMessage {
  std::int32_t number;
  const WCHAR* message;
};

constexpr IoMessage kIoMessages[] = {
    {2, WIDE("The specified file was not found")},
    // The channel has no file name for the place; it stays as it is.
    {3, WIDE("Invalid file name - %s")},
    {4, WIDE("Too many open files")},
    {5, WIDE("File access denied")},
    {100, WIDE("Read beyond end of file")},
    {101, WIDE("Disk full")},
    {106, WIDE("Invalid numeric input")},
};

}  // namespace

ConsoleWriter& StandardOutput() { return standard_output; }

void SetUpStandardOutput() {
  standard_output = ConsoleWriter();
  ansi_code_page = GetACP();
}

UINT AnsiCodePage() { return ansi_code_page; }

bool ConsoleWriter::Open() {
  crlf_line_end_ = true;
  pending_ = 0;
  flush_writes_out_ = false;
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN) {
      CloseHandle(handle);
    } else {
      // A character device such as a console gets its bytes at each flush; a file or pipe waits
      // until the buffer fills or DrainOutput runs.
      flush_writes_out_ = type == FILE_TYPE_CHAR;
      handle_ = handle;
      open_ = true;
      return true;
    }
  }
  // open_ stays false, so the next Append tries to open again.
  PendingIoError = kIoErrorOpenFailed;
  return false;
}

std::int32_t ConsoleWriter::WriteOut() {
  if (pending_ == 0) {
    return 0;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(handle_, buffer_, static_cast<DWORD>(pending_), &written, nullptr);
  // The bytes of a failed write are dropped, never retried.
  pending_ = 0;
  return ok ? 0 : static_cast<std::int32_t>(GetLastError());
}

void ConsoleWriter::Append(const char* bytes, std::size_t count) {
  if (!open_ && !Open()) {
    return;
  }
  // With 120 bytes pending and 20 to add, room is 8: those 8 complete the buffer, it is written,
  // and the second pass stores the other 12. After a failed write the rest of the text is dropped.
  for (;;) {
    std::size_t room = kBufferSize - pending_;
    if (count < room) {
      std::memcpy(buffer_ + pending_, bytes, count);
      pending_ += count;
      return;
    }
    // The buffer never stays full: a text that fills it is written at once.
    std::memcpy(buffer_ + pending_, bytes, room);
    pending_ = kBufferSize;
    bytes += room;
    count -= room;
    if (std::int32_t error = WriteOut()) {
      PendingIoError = error;
      return;
    }
  }
}

void ConsoleWriter::WriteText(const WCHAR* text, std::size_t length) {
  ByteText bytes;
  // WideCharToMultiByte rejects a zero count, so an empty text skips it. The first call only
  // measures; if conversion fails, no bytes are appended.
  if (length > 0) {
    int wide_count = static_cast<int>(length);
    int count = WideCharToMultiByte(AnsiCodePage(), 0, text, wide_count, nullptr, 0, nullptr, nullptr);
    if (count > 0) {
      bytes.resize(static_cast<std::size_t>(count));
      count = WideCharToMultiByte(AnsiCodePage(), 0, text, wide_count, &bytes[0], count, nullptr,
                                  nullptr);
      bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    }
  }
  Append(bytes.data(), bytes.size());
}

void ConsoleWriter::EndLine() {
  static const char kCrLf[] = "\r\n";
  if (crlf_line_end_) {
    Append(kCrLf, 2);
  } else {
    Append(kCrLf + 1, 1);
  }
  FlushOutput();
}

void ConsoleWriter::FlushOutput() {
  if (open_ && flush_writes_out_) {
    if (std::int32_t error = WriteOut()) {
      PendingIoError = error;
    }
  }
}

void ConsoleWriter::DrainOutput() {
  if (open_) {
    if (std::int32_t error = WriteOut()) {
      PendingIoError = error;
    }
  }
}

void ConsoleWriter::CloseOutput() {
  // The handle stays open: it belongs to the process, not to the channel.
  DrainOutput();
}

void ConsoleWriter::WriteOutIgnoringFailure() {
  if (open_) {
    WriteOut();
  }
}

Text IoErrorMessage(std::int32_t number) {
  for (const IoMessage& row : kIoMessages) {
    if (row.number == number) {
      // Returned without FormatText, which would raise EConvertError on the unfilled %s of row 3.
      return Text(row.message);
    }
  }
  return FormatText(WIDE("I/O error %d"), {FormatArg::Signed(number)});
}

void CheckIoError() {
  std::int32_t number = PendingIoError;
  if (number == 0) {
    return;
  }
  // Cleared before the raise, so output checked by the handler does not raise the same error
  // again.
  PendingIoError = 0;
  RaiseFailure(new EInOutError(IoErrorMessage(number), number));
}
