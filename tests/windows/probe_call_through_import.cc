// Test-only: the stop request goes through the program's import of
// ControlService to an address where nothing is committed any more, as after
// a hook whose trampoline was freed; the start request, through its own
// import, is recorded on standard error.
#include <windows.h>

#include "import_slot.h"
#include "redirect_import.h"

namespace {

using Open = SC_HANDLE(WINAPI*)(SC_HANDLE, LPCWSTR, DWORD);

BOOL WINAPI RecordedStartService(SC_HANDLE service, DWORD count, LPCWSTR* arguments) {
  return StartServiceForRealSaid(service, count, arguments);
}

SC_HANDLE WINAPI OpenServiceThenHook(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  SC_HANDLE service = SystemRoutine<Open>("advapi32.dll", "OpenServiceW")(manager, name, access);
  // A trampoline of a hook, freed again: committed once, nothing there now.
  void* trampoline = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
  VirtualFree(trampoline, 0, MEM_RELEASE);
  RedirectImport("advapi32.dll", "ControlService", trampoline);
  RedirectImport("advapi32.dll", "StartServiceW", reinterpret_cast<const void*>(&RecordedStartService));
  return service;
}

}  // namespace

extern "C" void* open_service_slot __asm__(IMPORT_SLOT(OpenServiceW, 12));
void* open_service_slot = reinterpret_cast<void*>(&OpenServiceThenHook);
