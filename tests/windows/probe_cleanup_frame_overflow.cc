// Test-only: after the stop request is sent, the program recurses without
// bound through a routine with a cleanup (i686: an assembly routine with
// its call-frame information and its exception table, as GCC lays out a
// function with a local that has a destructor: push ebp, mov esp to ebp,
// push ebx). Its frames are laid so that the overflow lands on the push of
// ebx, past the routine's first instruction: there only the routine's own
// rows of call-frame information give its caller (the common rows that
// every routine starts with would take the saved ebp for the return
// address). The failure is raised from its caller and runs every frame's
// cleanup on its way to the catch-all; standard error says whether they
// ran. The 64-bit build's frames are the system's to unwind: it recurses
// as probe_recursion_with_cleanup does.
#include <windows.h>

#include "import_slot.h"
#include "laid_frames.h"
#include "recursion.h"

namespace {

volatile LONG cleanups = 0;

}  // namespace

extern "C" void CountCleanup() __asm__("svc_probe_count_cleanup");
extern "C" void CountCleanup() { cleanups = cleanups + 1; }

#if !defined(_WIN64)
// The routine's frame is the return address, ebp, ebx and 244 bytes, 256 in
// all. The start lays the first frame so that esp at the routine's entry
// is 4 bytes above a multiple of 256: where that multiple is a page's
// start, the push of ebp is the last write above the page and the push of
// ebx the first below it. The exception table has the recursive call run
// the cleanup (a landing pad that counts, then goes on unwinding), as GCC's
// tables do.
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "svc_probe_cleanup_frame:\n"
    "  .cfi_startproc\n"
    "  .cfi_personality 0x9b, svc_probe_personality\n"
    "  .cfi_lsda 0x1b, svc_probe_cleanup_table\n"
    "  pushl %ebp\n"
    "  .cfi_adjust_cfa_offset 4\n"
    "  .cfi_offset %ebp, -8\n"
    "  movl %esp, %ebp\n"
    "  .cfi_def_cfa_register %ebp\n"
    "  pushl %ebx\n"
    "  .cfi_offset %ebx, -12\n"
    "  subl $244, %esp\n"
    "svc_probe_cleanup_call:\n"
    "  call svc_probe_cleanup_frame\n"
    "svc_probe_cleanup_called:\n"
    "  addl $244, %esp\n"
    "  popl %ebx\n"
    "  .cfi_remember_state\n"
    "  .cfi_restore %ebx\n"
    "  popl %ebp\n"
    "  .cfi_restore %ebp\n"
    "  .cfi_def_cfa %esp, 4\n"
    "  ret\n"
    "svc_probe_cleanup_pad:\n"
    "  .cfi_restore_state\n"
    "  movl %eax, %ebx\n"
    "  call svc_probe_count_cleanup\n"
    "  movl %ebx, (%esp)\n"
    "svc_probe_cleanup_resume:\n"
    "  call __Unwind_Resume\n"
    "svc_probe_cleanup_resumed:\n"
    "  .cfi_endproc\n"
    SVC_LAID_START("svc_probe_cleanup_start", "svc_probe_cleanup_frame", "520")
    // The routine's exception table: no types, two call sites, offsets
    // from its start.
    "  .section .gcc_except_table,\"w\"\n"
    "  .p2align 2\n"
    "svc_probe_cleanup_table:\n"
    "  .byte 0xff\n"
    "  .byte 0xff\n"
    "  .byte 0x1\n"
    "  .uleb128 2f - 1f\n"
    "1:\n"
    // The recursive call: the landing pad, a cleanup (no action).
    "  .uleb128 svc_probe_cleanup_call - svc_probe_cleanup_frame\n"
    "  .uleb128 svc_probe_cleanup_called - svc_probe_cleanup_call\n"
    "  .uleb128 svc_probe_cleanup_pad - svc_probe_cleanup_frame\n"
    "  .uleb128 0\n"
    // The resume: nothing here.
    "  .uleb128 svc_probe_cleanup_resume - svc_probe_cleanup_frame\n"
    "  .uleb128 svc_probe_cleanup_resumed - svc_probe_cleanup_resume\n"
    "  .uleb128 0\n"
    "  .uleb128 0\n"
    "2:\n"
    SVC_PERSONALITY_WORD);
extern "C" void CleanupFrameStart() __asm__("svc_probe_cleanup_start");
#endif

namespace {

// The catch-all's line comes after the stop request returns; whether the
// cleanups ran is said at the process's end: a frame's cleanup each, for
// the thousands of frames of a 1 MiB stack.
void WINAPI ExitSayingCleanups(UINT code) {
  static const char kRan[] = "cleanups ran\r\n";
  static const char kMissing[] = "cleanups missing\r\n";
  const bool ran = cleanups > 1000;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), ran ? kRan : kMissing, ran ? sizeof(kRan) - 1 : sizeof(kMissing) - 1,
            &written, nullptr);
  ExitProcessForReal(code);
}

struct Counted {
  ~Counted() { CountCleanup(); }
};

BOOL WINAPI ControlServiceThenRecurse(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  ControlServiceForReal(service, control, status);
#if defined(_WIN64)
  return Deeper<Counted>(0);
#else
  CleanupFrameStart();
  return TRUE;
#endif
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&ControlServiceThenRecurse);
extern "C" void* exit_process_slot __asm__(IMPORT_SLOT(ExitProcess, 4));
void* exit_process_slot = reinterpret_cast<void*>(&ExitSayingCleanups);
