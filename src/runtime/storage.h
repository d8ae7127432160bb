// The storage manager: every text and failure object of the program is
// obtained here, so that storage that cannot be had always raises the
// pre-made out-of-memory failure.
#pragma once

#include <cstddef>

// Raises OutOfMemoryFailure when the storage cannot be obtained.
void* GetMem(std::size_t bytes);
[[noreturn]] void RaiseOutOfMemory();
// A release that the heap refuses ends the process with run-time error 204:
// releases happen inside destructors, where a failure cannot travel.
void FreeMem(void* memory);

template <class T>
struct StorageAllocator {
  using value_type = T;

  StorageAllocator() = default;
  template <class U>
  StorageAllocator(const StorageAllocator<U>&) {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
      RaiseOutOfMemory();
    }
    return static_cast<T*>(GetMem(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t) { FreeMem(memory); }

  template <class U>
  bool operator==(const StorageAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const StorageAllocator<U>&) const {
    return false;
  }
};
