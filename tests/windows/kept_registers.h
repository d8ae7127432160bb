// Test-only, for the probes of the registers that a callee must preserve:
// CallKeepingRegisters sets them to known values, calls the probe's own
// KeptRegistersCallee (a routine of the program, which each probe defines),
// and gives whether they hold those values after it; SayKept says so on
// standard error, "registers kept" or "registers lost". One probe's object
// includes this.
#pragma once

#include <windows.h>

#include "import_slot.h"

// What the registers held after the call, by fixed names for the assembler.
extern "C" ULONG_PTR kept_registers[3] __asm__("svc_probe_kept");
ULONG_PTR kept_registers[3];
extern "C" void KeptRegistersCallee() __asm__("svc_probe_kept_callee");

namespace {

__attribute__((noinline)) bool CallKeepingRegisters() {
#if defined(_WIN64)
  __asm__ volatile(
      // The call's stack aligned to 16 bytes, with its shadow space,
      // whatever this function's own frame is.
      "pushq %%rbx\n pushq %%rsi\n pushq %%rdi\n pushq %%r12\n movq %%rsp, %%r12\n andq $-16, %%rsp\n"
      "subq $32, %%rsp\n"
      "movabsq $0x1111111111111111, %%rbx\n movabsq $0x2222222222222222, %%rsi\n"
      "movabsq $0x3333333333333333, %%rdi\n"
      "call svc_probe_kept_callee\n"
      "movq %%rbx, svc_probe_kept(%%rip)\n movq %%rsi, svc_probe_kept+8(%%rip)\n"
      "movq %%rdi, svc_probe_kept+16(%%rip)\n"
      "movq %%r12, %%rsp\n popq %%r12\n popq %%rdi\n popq %%rsi\n popq %%rbx\n" ::
          : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "memory", "cc");
  const ULONG_PTR expected[3] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333};
#else
  __asm__ volatile(
      "pushl %%ebx\n pushl %%esi\n pushl %%edi\n"
      "movl $0x11111111, %%ebx\n movl $0x22222222, %%esi\n movl $0x33333333, %%edi\n"
      "call svc_probe_kept_callee\n"
      "movl %%ebx, svc_probe_kept\n movl %%esi, svc_probe_kept+4\n movl %%edi, svc_probe_kept+8\n"
      "popl %%edi\n popl %%esi\n popl %%ebx\n" ::
          : "eax", "ecx", "edx", "memory", "cc");
  const ULONG_PTR expected[3] = {0x11111111, 0x22222222, 0x33333333};
#endif
  return kept_registers[0] == expected[0] && kept_registers[1] == expected[1] && kept_registers[2] == expected[2];
}

void SayKept(bool kept) {
  static const char kKept[] = "registers kept\r\n";
  static const char kLost[] = "registers lost\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kept ? kKept : kLost, sizeof(kKept) - 1, &written, nullptr);
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
