#include "runtime/start_up.h"

#include "runtime/console_writer.h"
#include "runtime/failures.h"
#include "runtime/faults.h"
#include "runtime/process.h"

void StartUp() {
  ResetProcessEnd();
  InstallFaultHandling();
  SetUpStandardOutput();
  InstallFailureHandling();
}
