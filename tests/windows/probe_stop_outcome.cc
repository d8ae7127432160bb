// Test-only: the write that carries the stop's outcome faults, once: on a
// file the write-out of the full buffer inside the start prompt, on a console
// the outcome's own line end. Every other write is the system's.
#include <windows.h>

#include <cstring>

#include "import_slot.h"

namespace {

using Write = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

// What the program has written so far, enough to see the stop's line whole.
char seen[1024];
DWORD seen_count = 0;
bool faulted = false;

bool CarriesTheStopOutcome() {
  static const char* const kLines[] = {"Stopping Service... True\r\n", "Stopping Service... False\r\n"};
  for (const char* line : kLines) {
    const DWORD length = static_cast<DWORD>(std::strlen(line));
    for (DWORD at = 0; at + length <= seen_count; ++at) {
      if (std::memcmp(seen + at, line, length) == 0) return true;
    }
  }
  return false;
}

BOOL WINAPI FaultingWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (!faulted && file == GetStdHandle(STD_OUTPUT_HANDLE)) {
    for (DWORD i = 0; i < count && seen_count < sizeof(seen); ++i) {
      seen[seen_count++] = static_cast<const char*>(bytes)[i];
    }
    if (CarriesTheStopOutcome()) {
      faulted = true;
      volatile int* volatile nil = nullptr;
      return *nil;
    }
  }
  static const Write real = SystemRoutine<Write>("kernel32.dll", "WriteFile");
  return real(file, bytes, count, written, overlapped);
}

}  // namespace

extern "C" void* write_file_slot __asm__(IMPORT_SLOT(WriteFile, 20));
void* write_file_slot = reinterpret_cast<void*>(&FaultingWriteFile);
