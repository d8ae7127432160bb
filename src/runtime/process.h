// The end of the process: the end sequence, the run-time error line and the
// exit codes. Start-up (start_up.h) begins each run here, and gives it the
// end sequence's steps: this floor knows neither the channel nor the
// failure handling, and stands on the platform beside storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform.h"

// Run-time error numbers of the ways a process can end without failure
// handling in place.
constexpr std::int32_t kRunErrorOutOfMemory = 203;
constexpr std::int32_t kRunErrorInvalidPointer = 204;
constexpr std::int32_t kRunErrorRaised = 217;

extern std::int32_t ProcessExitCode;
extern const void* RunErrorAddress;
// Set as the first action of the process (the tool sets it): the run-time
// error line and the last-resort report go to the standard handles. A
// program without it would show them in message boxes, which this console
// program has none of: with it clear, they are not shown.
extern bool ConsoleFlag;

// No end sequence done, exit code 0, no run-time error pending: how a run
// starts.
void ResetProcessEnd();

// What the end of the process does that belongs to the floors above it,
// set by start-up: ProcessEndWritePending hands what the channel holds to
// standard output, its failure ignored, before a run-time error line;
// ProcessEndSequence removes the failure handling and closes the channel
// (the end sequence runs once). Null until set: nothing.
extern void (*ProcessEndWritePending)();
extern void (*ProcessEndSequence)();

// Writes a pending run-time error line, runs the end sequence and ends the
// process with the code.
[[noreturn]] void EndProcess(std::int32_t code);

// Hands bytes to a standard handle without looking at the result: the
// run-time error line and the failure report are written so.
void WriteBytes(HANDLE handle, const char* bytes, std::size_t count);

// Ends the process with the run-time error line for the number.
[[noreturn]] void RunError(std::int32_t number, const void* address);

// The run-time error line, "Runtime error NNN at ADDRESS", built in place.
// Gives its length; the area holds kRunErrorLineSize characters.
constexpr std::size_t kRunErrorLineSize = 21 + 2 * sizeof(void*);
std::size_t RunErrorLine(std::int32_t number, const void* address, char* line);
