// Test-only: the stop request recurses without bound and overflows the
// stack, having first filled every accessible page of the stack below it
// with a pattern. At the end of the process standard error says how far
// below the deepest frame of the recursion the stack was written: what the
// path from the overflow used. Built with CLEANUP_RECURSES, the recursion
// runs in a cleanup while a failure travels, and the path ends in the
// last-resort report.
#include <windows.h>

#include <cstdint>

#include "import_slot.h"
#include "recursion.h"

namespace {

using Word = std::uintptr_t;
constexpr Word kPattern = static_cast<Word>(0xA5C35A3CA5C35A3Cull);

// The lowest address a frame of the recursion had, and the stack that was
// filled: from the lowest accessible page up to below the filling frame.
char* deepest_frame = reinterpret_cast<char*>(~Word{0});
Word* filled_low = nullptr;
Word* filled_high = nullptr;

char* StackBottom() {
  MEMORY_BASIC_INFORMATION region = {};
  VirtualQuery(&region, &region, sizeof(region));
  return static_cast<char*>(region.AllocationBase);
}

bool Accessible(const MEMORY_BASIC_INFORMATION& region) {
  return region.State == MEM_COMMIT && (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

__attribute__((noinline)) void FillBelowHere() {
  // Well below this frame: the filling itself calls nothing.
  volatile char here = 0;
  char* high = reinterpret_cast<char*>(reinterpret_cast<Word>(&here) - 1024);
  char* at = StackBottom();
  MEMORY_BASIC_INFORMATION region = {};
  // The first accessible page from the bottom up; the rest of the stack
  // above it is accessible too.
  while (at < high && VirtualQuery(at, &region, sizeof(region)) != 0 && !Accessible(region)) {
    at = static_cast<char*>(region.BaseAddress) + region.RegionSize;
  }
  filled_low = reinterpret_cast<Word*>(at);
  filled_high = reinterpret_cast<Word*>(reinterpret_cast<Word>(high) & ~Word{15});
  for (volatile Word* word = filled_low; word < filled_high; ++word) {
    *word = kPattern;
  }
}

void NoteDepth(volatile char* frame) {
  if (const_cast<char*>(frame) < deepest_frame) {
    deepest_frame = const_cast<char*>(frame);
  }
}

// The lowest word of the stack that differs from what was there before the
// overflow: the pattern where it was filled, zero in pages that were not
// accessible then.
Word* LowestWritten() {
  char* at = StackBottom();
  MEMORY_BASIC_INFORMATION region = {};
  while (at < reinterpret_cast<char*>(filled_high) && VirtualQuery(at, &region, sizeof(region)) != 0) {
    char* end = static_cast<char*>(region.BaseAddress) + region.RegionSize;
    if (Accessible(region)) {
      for (Word* word = reinterpret_cast<Word*>(at); word < reinterpret_cast<Word*>(end); ++word) {
        if (*word != (word >= filled_low ? kPattern : 0)) {
          return word;
        }
      }
    }
    at = end;
  }
  return filled_high;
}

void WriteError(const char* text, DWORD size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, size, &written, nullptr);
}

// Ten decimal digits, the last one before end.
void WriteDecimal(char* end, Word value) {
  for (char* digit = end - 1; digit >= end - 10; --digit, value /= 10) {
    *digit = static_cast<char>('0' + value % 10);
  }
}

void WINAPI MeasuringExitProcess(UINT code) {
  Word used = reinterpret_cast<Word>(deepest_frame) - reinterpret_cast<Word>(LowestWritten());
  // Asking for none changes nothing and tells what the thread asked for.
  ULONG kept = 0;
  SetThreadStackGuarantee(&kept);
  char line[] = "stack kept 0000000000, written below the deepest frame 0000000000\r\n";
  WriteDecimal(line + 21, kept);
  WriteDecimal(line + 65, used);
  WriteError(line, sizeof(line) - 1);
  ExitProcessForReal(code);
}

#if defined(CLEANUP_RECURSES)
struct RecursingCleanup {
  ~RecursingCleanup() { Deeper<NoLocal, NoteDepth>(0); }
};

BOOL WINAPI RecursingControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
  FillBelowHere();
  RecursingCleanup cleanup;
  RaiseException(0xE0414243, 0, 0, nullptr);
  return TRUE;
}
#else
BOOL WINAPI RecursingControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
  FillBelowHere();
  return Deeper<NoLocal, NoteDepth>(0);
}
#endif

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&RecursingControlService);
extern "C" void* exit_process_slot __asm__(IMPORT_SLOT(ExitProcess, 4));
void* exit_process_slot = reinterpret_cast<void*>(&MeasuringExitProcess);
