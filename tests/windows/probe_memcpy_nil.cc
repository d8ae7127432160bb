// Test-only: the stop request has the C run-time DLL copy to address 0, so
// the access violation arises inside a system DLL routine.
#include <windows.h>

#include <cstddef>

#include "cleanup_marker.h"
#include "import_slot.h"

// The DLL's memcpy, called through its import slot as any imported call is;
// the compiler would otherwise take the call for its own built-in.
using Copy = void*(__cdecl*)(void*, const void*, std::size_t);
extern "C" Copy memcpy_slot __asm__(CRT_IMPORT_SLOT(memcpy));

namespace {

BOOL WINAPI CopyToNilControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS status) {
  CleanupMarker marker;
  void* volatile nil = nullptr;
  memcpy_slot(nil, status, sizeof(*status));
  return TRUE;
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&CopyToNilControlService);
