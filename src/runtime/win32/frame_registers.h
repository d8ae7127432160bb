// The registers of a 32-bit context that the frame's files move; the
// 64-bit build's are in ../win64/. CMake puts the build's folder on the
// frame's include path.
#pragma once

#include <cstdint>

#include "runtime/platform.h"

inline std::uintptr_t StackPointer(const CONTEXT* context) { return context->Esp; }
inline void SetStackPointer(CONTEXT* context, std::uintptr_t at) { context->Esp = static_cast<DWORD>(at); }
inline void SetInstructionPointer(CONTEXT* context, std::uintptr_t at) { context->Eip = static_cast<DWORD>(at); }
