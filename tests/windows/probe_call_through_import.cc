// Test-only: the stop request goes through the program's import of
// ControlService to an address where nothing is committed any more, as after
// a hook whose trampoline was freed; the start request, through its own
// import, is recorded on standard error. On i686 each import leads through
// the program's thunk (program_frame_win32.cc), whose target is what a hook
// replaces; on x86_64 the import slot itself.
#include <windows.h>

#include <cstring>

#include "import_slot.h"

#if !defined(_WIN64)
extern "C" const void* svc_foreign_targets[];
#endif

namespace {

using Open = SC_HANDLE(WINAPI*)(SC_HANDLE, LPCWSTR, DWORD);
using Start = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPCWSTR*);

FARPROC Advapi(const char* name) { return GetProcAddress(GetModuleHandleA("advapi32.dll"), name); }

BOOL WINAPI RecordedStartService(SC_HANDLE service, DWORD count, LPCWSTR* arguments) {
  static const char kSent[] = "start request sent\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kSent, sizeof(kSent) - 1, &written, nullptr);
  return reinterpret_cast<Start>(reinterpret_cast<void (*)()>(Advapi("StartServiceW")))(service, count, arguments);
}

// Points every place that leads to the routine named at the replacement.
void Redirect(const char* name, const void* replacement) {
  const void* routine = reinterpret_cast<const void*>(Advapi(name));
#if defined(_WIN64)
  char* image = reinterpret_cast<char*>(GetModuleHandleA(nullptr));
  const IMAGE_NT_HEADERS* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& table = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT];
  const void** slot = reinterpret_cast<const void**>(image + table.VirtualAddress);
  DWORD was = 0;
  VirtualProtect(slot, table.Size, PAGE_READWRITE, &was);
  for (const void** end = slot + table.Size / sizeof(void*); slot < end; ++slot) {
    if (*slot == routine) *slot = replacement;
  }
  VirtualProtect(slot, table.Size, was, &was);
#else
  for (int i = 0; i < 56; ++i) {
    if (svc_foreign_targets[i] == routine) svc_foreign_targets[i] = replacement;
  }
#endif
}

SC_HANDLE WINAPI OpenServiceThenHook(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  SC_HANDLE service = reinterpret_cast<Open>(reinterpret_cast<void (*)()>(Advapi("OpenServiceW")))(manager, name,
                                                                                                    access);
  // A trampoline of a hook, freed again: committed once, nothing there now.
  void* trampoline = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
  VirtualFree(trampoline, 0, MEM_RELEASE);
  Redirect("ControlService", trampoline);
  Redirect("StartServiceW", reinterpret_cast<const void*>(&RecordedStartService));
  return service;
}

}  // namespace

extern "C" void* open_service_slot __asm__(IMPORT_SLOT(OpenServiceW, 12));
void* open_service_slot = reinterpret_cast<void*>(&OpenServiceThenHook);
