// The storage manager: every text and failure object of the program is
// obtained here, so that storage that cannot be had always raises the
// pre-made out-of-memory failure.
//
// The bottom layer. It calls up into the failure handling in one way only:
// through the three raises declared below, which failures.cc defines (the
// knot is described at the top of failures.h).
#pragma once

#include <cstddef>

// Raises OutOfMemoryFailure when the storage cannot be obtained.
void* GetMem(std::size_t bytes);
// A release that the heap refuses raises InvalidPointerFailure. Releases
// happen in destructors: one that runs while another failure travels does
// not raise, its failure takes the place of the travelling one.
void FreeMem(void* memory) noexcept(false);
// Whether a refused release raises: from the start, until the last-resort
// report runs (the process ends by it).
extern bool ReleasesChecked;

// The calls up, each for a failure raised at the code address given; without
// failure handling in place, each ends the process with its run-time error.
[[noreturn]] void RaiseOutOfMemory(const void* address);
void RaiseInvalidPointer(const void* address);
// A text length that does not fit raises EIntOverflow.
[[noreturn]] void RaiseTextLengthOverflow();
