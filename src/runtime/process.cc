/*
 * Ends the process: RunError records an address and enters EndProcess, which writes the error line
 * if that address is not null, runs the end sequence and exits. The globals carry this state, so
 * ResetProcessEnd comes before a run.
 */
#include "runtime/process.h"

#include "runtime/fixed_text.h"

std::int32_t ProcessExitCode = 0;
const void* RunErrorAddress = nullptr;
bool ConsoleFlag = false;
void (*ProcessEndWritePending)() = nullptr;
void (*ProcessEndSequence)() = nullptr;

namespace {

bool end_sequence_done = false;

void EndSequence() {
  if (end_sequence_done) {
    return;
  }
  // Set before the steps run, so that a step which ends the process itself does not start them
  // again.
  end_sequence_done = true;
  // The message texts are constants of the program: nothing to release.
  if (ProcessEndSequence != nullptr) {
    ProcessEndSequence();
  }
}

}  // namespace

void WriteBytes(HANDLE handle, const char* bytes, std::size_t count) {
  DWORD written = 0;
  WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr);
}

void ResetProcessEnd() {
  end_sequence_done = false;
  ProcessExitCode = 0;
  RunErrorAddress = nullptr;
}

std::size_t RunErrorLine(std::int32_t number, const void* address, char* line) {
  FixedText<char> text(line, kRunErrorLineSize);
  // The digits of 203 take indexes 14 to 16, leaving a blank on either side.
  text.Append("Runtime error     at ");
  text.AppendNumber(reinterpret_cast<std::uintptr_t>(address), 16, 2 * sizeof(void*));
  // The number's last digit is the 17th character, over the blanks.
  WriteDigits(static_cast<std::uint32_t>(number), 10, 1, line + 17);
  return text.size();
}

void EndProcess(std::int32_t code) {
  ProcessExitCode = code;
  if (RunErrorAddress != nullptr) {
    if (ProcessEndWritePending != nullptr) {
      ProcessEndWritePending();
    }
    if (ConsoleFlag) {
      char line[kRunErrorLineSize];
      std::size_t size = RunErrorLine(ProcessExitCode, RunErrorAddress, line);
      WriteBytes(GetStdHandle(STD_OUTPUT_HANDLE), line, size);
      WriteBytes(GetStdHandle(STD_OUTPUT_HANDLE), "\r\n", 2);
    }
    // Cleared before the end sequence: a step that calls EndProcess again writes no second line.
    RunErrorAddress = nullptr;
  }
  EndSequence();
  ExitProcess(static_cast<UINT>(ProcessExitCode));
}

void RunError(std::int32_t number, const void* address) {
  // Null leaves no line pending: only the exit code tells.
  RunErrorAddress = address;
  EndProcess(number);
}
