#include "runtime/program_frame.h"

#include <cstdint>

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
#if defined(_WIN64)
  DWORD64& stack = context->Rsp;
#else
  DWORD& stack = context->Esp;
#endif
  if (at >= reinterpret_cast<std::uintptr_t>(tib->StackBase)) {
    return false;
  }
  if (stack < at) {
    stack = at;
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

NT_TIB* ThreadBlock() {
  NT_TIB* tib;
  // What NtCurrentTeb() reads; its header form trips the array-bounds check.
#if defined(_WIN64)
  __asm__("movq %%gs:0x30, %0" : "=r"(tib));
#else
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));
#endif
  return tib;
}
