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
