// Test-only: the stop request recurses without bound through a frameless
// routine of the program (an assembly routine with its call-frame
// information: push ebx, sub esp, call, as the run-time library's throw
// is), whose frames are laid so that the overflow lands on the routine's
// call, the first write below a page: the instruction that starts its last
// row of call-frame information, where the row before would give another
// frame. The failure is raised from its caller, and ends at the catch-all.
// The 64-bit build's frames are the system's to unwind: it recurses as
// probe_recursion does.
#include <windows.h>

#include "import_slot.h"
#include "laid_frames.h"
#include "recursion.h"

#if !defined(_WIN64)
// The routine's frame is the return address, ebx and 248 bytes, 256 in
// all, and the start lays the first frame so that esp at its call is 256
// bytes above a page: every frame's esp at its call is then a multiple of
// 256, and where it is a page's start, the call's write is the first below
// that page, with the page above whole for the system's dispatch of the
// overflow.
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "svc_probe_frameless:\n"
    "  .cfi_startproc\n"
    "  pushl %ebx\n"
    "  .cfi_adjust_cfa_offset 4\n"
    "  .cfi_offset %ebx, -8\n"
    "  subl $248, %esp\n"
    "  .cfi_adjust_cfa_offset 248\n"
    "  call svc_probe_frameless\n"
    "  addl $248, %esp\n"
    "  .cfi_adjust_cfa_offset -248\n"
    "  popl %ebx\n"
    "  .cfi_adjust_cfa_offset -4\n"
    "  .cfi_restore %ebx\n"
    "  ret\n"
    "  .cfi_endproc\n"
    SVC_LAID_START("svc_probe_frameless_start", "svc_probe_frameless", "512"));
extern "C" void FramelessStart() __asm__("svc_probe_frameless_start");
#endif

namespace {

BOOL WINAPI RecursingControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
#if defined(_WIN64)
  return Deeper(0);
#else
  FramelessStart();
  return TRUE;
#endif
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&RecursingControlService);
