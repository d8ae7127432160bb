// The registers of a 64-bit context that the frame's files move; the
// 32-bit build's are in ../win32/. CMake puts the build's folder on the
// frame's include path.
#pragma once

#include <cstdint>

#include "runtime/platform.h"

inline std::uintptr_t StackPointer(const CONTEXT* context) { return context->Rsp; }
inline void SetStackPointer(CONTEXT* context, std::uintptr_t at) { context->Rsp = static_cast<DWORD64>(at); }
inline void SetInstructionPointer(CONTEXT* context, std::uintptr_t at) { context->Rip = static_cast<DWORD64>(at); }
