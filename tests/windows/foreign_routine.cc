// Test-only: a DLL with a routine that faults in a frame of its own, the
// way a routine of the system's does when it guards its work with a handler,
// and one that recurses until the stack overflows, thousands of its own
// frames deep.
#include <windows.h>

extern "C" __declspec(dllexport) int WINAPI RecurseInOwnFrames(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  // Never true; and the addition after the call keeps each frame.
  if (depth < 0) return 0;
  return RecurseInOwnFrames(depth + 1) + frame[0];
}

#if defined(_WIN64)

extern "C" __declspec(dllexport) void WINAPI FaultInOwnFrame() {
  volatile int* volatile nil = nullptr;
  *nil = 0;
}

#else

// Laid out as Microsoft's compiler lays out a guarded routine: the frame
// pointer, then the registration record (next, handler, scope table, try
// level) at [ebp-0x10], linked in as the head of the thread's chain, then
// the locals. The fault, a write to address 0, leaves the record in place.
__asm__(
    ".text\n"
    ".globl _FaultInOwnFrame@0\n"
    "_FaultInOwnFrame@0:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl $-1\n"
    "  pushl $0\n"
    "  pushl $_KeepSearching\n"
    "  pushl %fs:0\n"
    "  movl %esp, %fs:0\n"
    "  subl $0x40, %esp\n"
    "  xorl %eax, %eax\n"
    "  movl %eax, (%eax)\n"
    "  movl -0x10(%ebp), %ecx\n"
    "  movl %ecx, %fs:0\n"
    "  leave\n"
    "  ret\n"
    // The handler takes nothing: ExceptionContinueSearch.
    "_KeepSearching:\n"
    "  movl $1, %eax\n"
    "  ret\n"
    ".section .drectve\n"
    "  .ascii \" -export:FaultInOwnFrame@0\"\n"
    ".text\n");

#endif
