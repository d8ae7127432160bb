// The frame of the program's own code from which the failure for a fault is
// raised. A fault can arise in the program's own code, inside a system DLL
// routine that the program called, or at an address where nothing is
// committed (a call through a bad pointer); the failure is raised as if the
// innermost frame of the program's own code had called the raise, with the
// registers that frame had, so that its cleanups and those of its callers
// run as for any raised failure. Windows builds only.
#pragma once

#include "runtime/platform.h"

#if !defined(_WIN64)
// i686: how many imported routines the thunks of program_frame_win32.cc
// serve, one each, in 10 bytes of code each. The package test holds the
// product's imported functions to it (37 today); the test variant that
// imports the most has 48.
#define SVC_THUNKS 48
#endif

// At start-up, before the program's own code calls any system routine.
void PrepareProgramFrames();

// Sets the context to the state of the innermost frame of the program's own
// code at the fault and gives the return address from which the raise is to
// be called; null when no such frame can be found with certainty. A stack
// overflow in the program's own code faults on a prologue's push or a first
// store into the new frame, which no call-site entry of the exception tables
// covers: that frame, which has done nothing yet, is left, and the raise
// comes from its caller.
const void* FindProgramFrame(CONTEXT* context, bool stack_overflow);

// For the last-resort report of a fault that no program frame can raise:
// moves the context's stack pointer out, never in, to where at least
// kStackForTheReport of the committed stack lies below it; false when the
// stack has no such room. An overflow that reaches the last resort (one in a
// cleanup, while a failure travels) is reported from there on both builds:
// Wine ends the process without a word at a second fault in the stack's last
// page.
constexpr ULONG kStackForTheReport = 32 * 1024;
bool FindRoomForReport(CONTEXT* context);

// Notes, for LeaveForeignFrames, the handler chain as it stands above the
// context's stack pointer (32-bit; the 64-bit build has no chain).
void KeepChainAbove(const CONTEXT* context);

// First thing in the raise and in the report: gives the thread back the
// handler chain that the program's frame had, without what the abandoned
// system frames registered (noted by FindProgramFrame or FindRoomForReport).
void LeaveForeignFrames();

// Asks Windows to keep this much of the thread's stack for the fault path
// after a stack overflow: the overflow is then raised with that much left
// below it. Without it, 32-bit Windows leaves a page or two.
void KeepStackAfterOverflow(ULONG bytes);

// The program's own image, and whether an address lies in it.
char* ProgramImage();
const IMAGE_NT_HEADERS* ProgramHeaders();
bool InProgramImage(const void* address);
// The calling thread's information block: its stack and handler chain.
NT_TIB* ThreadBlock();
