// Test-only: the program's storage for thrown failures, with the process heap
// working and with the heap refusing everything (its slots given back to the
// reserve, not to the heap). Prints one line per check;
// at the end, with a fourth failure in flight and no heap, the process ends
// with run-time error 203.
#include <windows.h>

#include <cstring>

#include "import_slot.h"
#include "runtime/failures.h"
#include "runtime/process.h"

extern "C" void* __cxa_allocate_exception(std::size_t thrown_size) noexcept;

namespace {

using HeapAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapFreeFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);

HeapAllocFunction real_heap_alloc = nullptr;
HeapFreeFunction real_heap_free = nullptr;
bool heap_refuses = false;
int blocks_out = 0;
// Blocks handed to HeapFree while the heap refused everything: none of
// them can be the heap's, so each would be a reserve slot freed as if it were.
int freed_while_refused = 0;

LPVOID WINAPI CheckedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap_refuses) {
    return nullptr;
  }
  LPVOID block = real_heap_alloc(heap, flags, bytes);
  blocks_out += block != nullptr;
  return block;
}

BOOL WINAPI CheckedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  blocks_out -= block != nullptr;
  freed_while_refused += heap_refuses;
  return real_heap_free(heap, flags, block);
}

void Print(const char* what, bool passed) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(out, what, static_cast<DWORD>(std::strlen(what)), &written, nullptr);
  const char* verdict = passed ? ": passed\r\n" : ": FAILED\r\n";
  WriteFile(out, verdict, static_cast<DWORD>(std::strlen(verdict)), &written, nullptr);
}

// Raises depth failures, each inside the handler of the one before; gives
// how many handlers ran.
int RaiseNested(int depth) {
  if (depth == 0) {
    return 0;
  }
  try {
    throw RaisedFailure{nullptr};
  } catch (const RaisedFailure&) {
    return 1 + RaiseNested(depth - 1);
  }
}

}  // namespace

// Every call of HeapAlloc and HeapFree in this program goes through these.
extern "C" void* heap_alloc_slot __asm__(IMPORT_SLOT(HeapAlloc, 12));
void* heap_alloc_slot = reinterpret_cast<void*>(&CheckedHeapAlloc);
extern "C" void* heap_free_slot __asm__(IMPORT_SLOT(HeapFree, 12));
void* heap_free_slot = reinterpret_cast<void*>(&CheckedHeapFree);

int main() {
  // As the tool sets it first: the run-time error line goes to standard output.
  ConsoleFlag = true;
  real_heap_alloc = SystemRoutine<HeapAllocFunction>("kernel32.dll", "HeapAlloc");
  real_heap_free = SystemRoutine<HeapFreeFunction>("kernel32.dll", "HeapFree");

  int taken = 0;
  for (int i = 0; i < 1000; ++i) {
    taken += RaiseNested(3);
  }
  Print("heap: every raise taken, every block given back", taken == 3000 && blocks_out == 0);

  heap_refuses = true;
  Print("no heap: three failures in flight at once", RaiseNested(3) == 3 && RaiseNested(3) == 3);
  Print("no heap: each reserve slot back in the reserve, none handed to HeapFree",
        freed_while_refused == 0 && HeapValidate(GetProcessHeap(), 0, nullptr));

  unsigned char* first = static_cast<unsigned char*>(__cxa_allocate_exception(sizeof(RaisedFailure)));
  unsigned char* second = static_cast<unsigned char*>(__cxa_allocate_exception(sizeof(RaisedFailure)));
  unsigned char* third = static_cast<unsigned char*>(__cxa_allocate_exception(sizeof(RaisedFailure)));
  bool zeroed = true;
  for (int i = 1; i <= 128; ++i) {
    zeroed = zeroed && first[-i] == 0 && second[-i] == 0 && third[-i] == 0;
  }
  Print("no heap: three distinct areas, headers zeroed", first != second && second != third && zeroed);
  // More than the reserve holds: the process ends here.
  __cxa_allocate_exception(sizeof(RaisedFailure));
  Print("no heap: a fourth area", false);
  return 1;
}
