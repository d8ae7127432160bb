#include "runtime/storage.h"

#include "platform.h"
#include "runtime/failures.h"
#include "runtime/process.h"

void RaiseOutOfMemory() {
  if (OutOfMemoryFailure == nullptr) {
    RunError(kRunErrorOutOfMemory, __builtin_return_address(0));
  }
  RaiseFailureAt(OutOfMemoryFailure, __builtin_return_address(0));
}

void* GetMem(std::size_t bytes) {
  // A request for nothing still gets its own block, as operator new would.
  void* memory = HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
  if (memory == nullptr) {
    RaiseOutOfMemory();
  }
  return memory;
}

void FreeMem(void* memory) {
  if (memory != nullptr && !HeapFree(GetProcessHeap(), 0, memory)) {
    RunError(kRunErrorInvalidPointer, __builtin_return_address(0));
  }
}
