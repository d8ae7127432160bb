// Test-only, i686: pieces of assembly for the probes that lay their frames
// themselves, as text for a probe's __asm__ block. One probe's object
// includes this.
#pragma once

#if !defined(_WIN64)

// A routine START (called from the program as void START()) that calls
// ROUTINE with esp OFFSET bytes above the start of a page (OFFSET as text,
// a multiple of 4 below 4096), in a frame of its own with its call-frame
// rows, and returns when ROUTINE does.
#define SVC_LAID_START(start, routine, offset) \
  "  .text\n"                                  \
  "  .globl " start "\n"                       \
  "  .p2align 4\n" start ":\n"                 \
  "  .cfi_startproc\n"                         \
  "  pushl %ebp\n"                             \
  "  .cfi_adjust_cfa_offset 4\n"               \
  "  .cfi_offset %ebp, -8\n"                   \
  "  movl %esp, %ebp\n"                        \
  "  .cfi_def_cfa_register %ebp\n"             \
  "  subl $4096, %esp\n"                       \
  "  andl $-4096, %esp\n"                      \
  "  addl $" offset ", %esp\n"                 \
  "  call " routine "\n"                       \
  "  movl %ebp, %esp\n"                        \
  "  popl %ebp\n"                              \
  "  .cfi_def_cfa %esp, 4\n"                   \
  "  ret\n"                                    \
  "  .cfi_endproc\n"

// The word through which a routine with an exception table names C++'s
// personality routine, as GCC writes it: the routine's rows say
// ".cfi_personality 0x9b, svc_probe_personality" (indirect, relative,
// four bytes) and ".cfi_lsda 0x1b, ITS_TABLE".
#define SVC_PERSONALITY_WORD   \
  "  .data\n"                  \
  "  .p2align 2\n"             \
  "svc_probe_personality:\n"   \
  "  .long ___gxx_personality_v0\n" \
  "  .text\n"

#endif
