// The registers of a 32-bit context that the frame's files move; the
// 64-bit build's are in ../win64/. CMake puts the build's folder on the
// frame's include path.
#pragma once

#include <cstdint>

#include "runtime/platform.h"

inline std::uintptr_t StackPointer(const CONTEXT* context) { return context->Esp; }
inline void SetStackPointer(CONTEXT* context, std::uintptr_t at) { context->Esp = static_cast<DWORD>(at); }

// The context made to call the function as if from the return address: the
// return address pushed, the instruction pointer at the function.
inline void CallFrom(CONTEXT* context, const void* return_address, void (*function)()) {
  context->Esp -= sizeof(DWORD);
  *reinterpret_cast<const void**>(context->Esp) = return_address;
  context->Eip = reinterpret_cast<DWORD>(function);
}
