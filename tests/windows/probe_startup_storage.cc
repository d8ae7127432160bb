// Test-only: the process heap gives nothing, from the first request on. The
// first storage that start-up asks for cannot be had, before failure
// handling is in place.
#include <windows.h>

#include "import_slot.h"

namespace {

LPVOID WINAPI NoHeapAlloc(HANDLE, DWORD, SIZE_T) { return nullptr; }

}  // namespace

extern "C" void* heap_alloc_slot __asm__(IMPORT_SLOT(HeapAlloc, 12));
void* heap_alloc_slot = reinterpret_cast<void*>(&NoHeapAlloc);
