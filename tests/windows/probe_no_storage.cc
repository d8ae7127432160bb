// Test-only: once the stop request is sent, both heaps refuse every request
// (the process heap and the C run-time's), until the start request, which
// gives storage back and is recorded on standard error. Raising the failure
// for exhausted storage must need none.
#include <windows.h>

#include <cstdlib>

#include "import_slot.h"
#include "redirect_import.h"

namespace {

bool refusing = false;

LPVOID WINAPI RefusingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  return refusing ? nullptr : SystemRoutine<LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T)>("kernel32.dll", "HeapAlloc")(heap, flags,
                                                                                                        bytes);
}
void* __cdecl RefusingMalloc(size_t bytes) {
  return refusing ? nullptr : SystemRoutine<void*(__cdecl*)(size_t)>("msvcrt.dll", "malloc")(bytes);
}
void* __cdecl RefusingCalloc(size_t count, size_t bytes) {
  return refusing ? nullptr : SystemRoutine<void*(__cdecl*)(size_t, size_t)>("msvcrt.dll", "calloc")(count, bytes);
}
void* __cdecl RefusingRealloc(void* block, size_t bytes) {
  return refusing ? nullptr : SystemRoutine<void*(__cdecl*)(void*, size_t)>("msvcrt.dll", "realloc")(block, bytes);
}

BOOL WINAPI ControlServiceThenRefuse(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  BOOL sent = ControlServiceForReal(service, control, status);
  RedirectImport("msvcrt.dll", "malloc", reinterpret_cast<const void*>(&RefusingMalloc));
  RedirectImport("msvcrt.dll", "calloc", reinterpret_cast<const void*>(&RefusingCalloc));
  RedirectImport("msvcrt.dll", "realloc", reinterpret_cast<const void*>(&RefusingRealloc));
  refusing = true;
  return sent;
}

BOOL WINAPI StartServiceAgain(SC_HANDLE service, DWORD count, LPCWSTR* arguments) {
  refusing = false;
  return StartServiceForRealSaid(service, count, arguments);
}

}  // namespace

extern "C" void* heap_alloc_slot __asm__(IMPORT_SLOT(HeapAlloc, 12));
void* heap_alloc_slot = reinterpret_cast<void*>(&RefusingHeapAlloc);
extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&ControlServiceThenRefuse);
extern "C" void* start_service_slot __asm__(IMPORT_SLOT(StartServiceW, 12));
void* start_service_slot = reinterpret_cast<void*>(&StartServiceAgain);
