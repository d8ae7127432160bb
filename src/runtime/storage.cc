#include "runtime/storage.h"

#include "runtime/platform.h"

bool ReleasesChecked = true;

void* GetMem(std::size_t bytes) {
  // A request for nothing still gets its own block, as operator new would.
  void* memory = HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
  if (memory == nullptr) {
    RaiseOutOfMemory(__builtin_return_address(0));
  }
  return memory;
}

void FreeMem(void* memory) noexcept(false) {
  if (memory != nullptr && !HeapFree(GetProcessHeap(), 0, memory) && ReleasesChecked) {
    RaiseInvalidPointer(__builtin_return_address(0));
  }
}
