// Test-only: with the registers that a callee must preserve set to known
// values, the stop request calls a routine of the program that has the C
// run-time DLL copy to address 0 (the fault arises inside the DLL, which
// uses those registers) and takes the failure itself. Back in the caller the
// registers must hold the values set: standard error says whether they do.
#include <windows.h>

#include <cstddef>

#include "import_slot.h"
#include "runtime/failures.h"

using Copy = void*(__cdecl*)(void*, const void*, std::size_t);
extern "C" Copy memcpy_slot __asm__(CRT_IMPORT_SLOT(memcpy));

// What the registers held after the call, by fixed names for the assembler.
extern "C" ULONG_PTR kept_registers[3] __asm__("svc_probe_kept");
ULONG_PTR kept_registers[3];
extern "C" void CopyToNilAndCatch() __asm__("svc_probe_copy_and_catch");

extern "C" __attribute__((noinline, used)) void CopyToNilAndCatch() {
  static char source[64];
  try {
    void* volatile nil = nullptr;
    memcpy_slot(nil, source, sizeof(source));
  } catch (const RaisedFailure& raised) {
    HandledFailure handled(raised.failure);
  }
}

namespace {

BOOL WINAPI ControlServiceKeepingRegisters(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
#if defined(_WIN64)
  __asm__ volatile(
      "pushq %%rbx\n pushq %%rsi\n pushq %%rdi\n pushq %%r12\n subq $32, %%rsp\n"
      "movabsq $0x1111111111111111, %%rbx\n movabsq $0x2222222222222222, %%rsi\n"
      "movabsq $0x3333333333333333, %%rdi\n"
      "call svc_probe_copy_and_catch\n"
      "movq %%rbx, svc_probe_kept(%%rip)\n movq %%rsi, svc_probe_kept+8(%%rip)\n"
      "movq %%rdi, svc_probe_kept+16(%%rip)\n"
      "addq $32, %%rsp\n popq %%r12\n popq %%rdi\n popq %%rsi\n popq %%rbx\n" ::
          : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "memory", "cc");
  const ULONG_PTR expected[3] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333};
#else
  __asm__ volatile(
      "pushl %%ebx\n pushl %%esi\n pushl %%edi\n"
      "movl $0x11111111, %%ebx\n movl $0x22222222, %%esi\n movl $0x33333333, %%edi\n"
      "call svc_probe_copy_and_catch\n"
      "movl %%ebx, svc_probe_kept\n movl %%esi, svc_probe_kept+4\n movl %%edi, svc_probe_kept+8\n"
      "popl %%edi\n popl %%esi\n popl %%ebx\n" ::
          : "eax", "ecx", "edx", "memory", "cc");
  const ULONG_PTR expected[3] = {0x11111111, 0x22222222, 0x33333333};
#endif
  const bool kept = kept_registers[0] == expected[0] && kept_registers[1] == expected[1] &&
                    kept_registers[2] == expected[2];
  static const char kKept[] = "registers kept\r\n";
  static const char kLost[] = "registers lost\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kept ? kKept : kLost, sizeof(kKept) - 1, &written, nullptr);
  return TRUE;
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&ControlServiceKeepingRegisters);
