#include "runtime/storage.h"

#include "platform.h"
#include "runtime/failures.h"
#include "runtime/process.h"

void RaiseOutOfMemory() {
  // Until both pre-made failures exist, storage that cannot be had ends the
  // process at once.
  if (!FailureHandlingInPlace()) {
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

void FreeMem(void* memory) noexcept(false) {
  if (memory == nullptr || HeapFree(GetProcessHeap(), 0, memory)) {
    return;
  }
  const void* address = __builtin_return_address(0);
  if (!FailureHandlingInPlace()) {
    RunError(kRunErrorInvalidPointer, address);
  }
  RaiseFailureInCleanup(InvalidPointerFailure, address);
}
