// The frame of the program's own code from which the failure for a fault is
// raised. A fault can arise in the program's own code, inside a system DLL
// routine that the program called, or at an address where nothing is
// committed (a call through a bad pointer); the failure is raised as if the
// innermost frame of the program's own code had called the raise, with the
// registers that frame had, so that its cleanups and those of its callers
// run as for any raised failure. Windows builds only.
#pragma once

#include "platform.h"

// At start-up, before the program's own code calls any system routine.
void PrepareProgramFrames();

// Sets the context to the state of the innermost frame of the program's own
// code at the fault and gives the return address from which the raise is to
// be called; null when no such frame can be found with certainty.
const void* FindProgramFrame(CONTEXT* context);

// First thing in the raise: gives the thread back the handler chain that the
// program's frame had, without what the abandoned system frames registered
// (found by FindProgramFrame).
void LeaveForeignFrames();

// The program's own image, and whether an address lies in it.
char* ProgramImage();
const IMAGE_NT_HEADERS* ProgramHeaders();
bool InProgramImage(const void* address);
// The calling thread's information block: its stack and handler chain.
NT_TIB* ThreadBlock();
