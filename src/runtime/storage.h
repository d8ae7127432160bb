// The storage manager: every text and failure object of the program is
// obtained here, so that storage that cannot be had always raises the
// pre-made out-of-memory failure.
#pragma once

#include <cstddef>

// Raises OutOfMemoryFailure when the storage cannot be obtained; without
// failure handling in place, ends the process with run-time error 203.
void* GetMem(std::size_t bytes);
[[noreturn]] void RaiseOutOfMemory();
// A release that the heap refuses raises InvalidPointerFailure; without
// failure handling in place, it ends the process with run-time error 204.
// Releases happen in destructors: one that runs while another failure
// travels does not raise, its failure takes the place of the travelling one
// (failures.h, TakeFailure).
void FreeMem(void* memory) noexcept(false);
