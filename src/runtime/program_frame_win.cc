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
