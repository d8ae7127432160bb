// Test-only: the stop request raises a failure, and a cleanup on its way
// out recurses until the stack overflows; every write to a file first uses
// 24 KiB of the stack, more than is left below the overflow (i686 asks
// Windows to keep 16 KiB for it). The last-resort report of the overflow,
// which has no frame of the program to be raised from, must still be
// written.
#include <windows.h>

#include "import_slot.h"
#include "recursion.h"

namespace {

constexpr int kStackUsed = 24 * 1024;

struct RecursingCleanup {
  ~RecursingCleanup() { Deeper(0); }
};

BOOL WINAPI RaisingControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
  RecursingCleanup cleanup;
  RaiseException(0xE0414243, 0, 0, nullptr);
  return TRUE;
}

using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

// Each page of the area written from the top down, as a stack grows.
__attribute__((noinline)) char UseStack() {
  volatile char area[kStackUsed];
  for (int at = kStackUsed - 1; at >= 0; at -= 1024) {
    area[at] = 0;
  }
  area[0] = 0;
  return area[0];
}

BOOL WINAPI DeepWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  UseStack();
  return SystemRoutine<WriteFileFunction>("kernel32.dll", "WriteFile")(file, bytes, count, written, overlapped);
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&RaisingControlService);
extern "C" void* write_file_slot __asm__(IMPORT_SLOT(WriteFile, 20));
void* write_file_slot = reinterpret_cast<void*>(&DeepWriteFile);
