/*
 * Ties the end of the process to standard output and failure handling, then sets these up.
 */
#include "runtime/start_up.h"

#include "runtime/console_writer.h"
#include "runtime/failures.h"
#include "runtime/faults.h"
#include "runtime/process.h"

namespace {

void WritePendingOutput() { StandardOutput().WriteOutIgnoringFailure(); }

void EndSequenceSteps() {
  RemoveFailureHandling();
  StandardOutput().CloseOutput();
}

}  // namespace

void StartUp() {
  ResetProcessEnd();
  // Set before the installs, so that a failure there can end through these steps.
  ProcessEndWritePending = &WritePendingOutput;
  ProcessEndSequence = &EndSequenceSteps;
  InstallFaultHandling();
  SetUpStandardOutput();
  InstallFailureHandling();
}
