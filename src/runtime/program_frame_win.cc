#include "runtime/program_frame.h"

#include <cstdint>

// The build's own (src/runtime/win32/ or win64/).
#include "frame_registers.h"

// The linker's name for the start of the program's image.
extern "C" char __ImageBase[];

const IMAGE_NT_HEADERS* ProgramHeaders() {
  const IMAGE_DOS_HEADER* start = reinterpret_cast<const IMAGE_DOS_HEADER*>(__ImageBase);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(__ImageBase + start->e_lfanew);
}

char* ProgramImage() { return __ImageBase; }

bool InProgramImage(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(__ImageBase) <
         ProgramHeaders()->OptionalHeader.SizeOfImage;
}

bool FindRoomForReport(CONTEXT* context) {
  const NT_TIB* tib = ThreadBlock();
  const std::uintptr_t room = reinterpret_cast<std::uintptr_t>(tib->StackLimit) + kStackForTheReport;
  // Aligned as before a call, which ResumeIn makes.
  const std::uintptr_t at = (room & ~std::uintptr_t{15}) + 16;
  if (at >= reinterpret_cast<std::uintptr_t>(tib->StackBase)) {
    return false;
  }
  if (StackPointer(context) < at) {
    SetStackPointer(context, at);
  }
  KeepChainAbove(context);
  return true;
}

void KeepStackAfterOverflow(ULONG bytes) {
  // Looked up: 32-bit Windows before Vista lacks it, and there the image
  // must still load.
  using Guarantee = BOOL(WINAPI*)(PULONG);
  if (Guarantee guarantee = SystemRoutine<Guarantee>("kernel32.dll", "SetThreadStackGuarantee")) {
    guarantee(&bytes);
  }
}
