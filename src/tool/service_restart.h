// The restart run: connect to the Service Control Manager, open the service,
// send it a stop and at once a start request, and report each step.
#pragma once

#include <cstdint>

#include "runtime/platform.h"

extern SC_HANDLE ManagerHandle;
extern SC_HANDLE ServiceHandle;
extern std::uint32_t LastError;
extern SERVICE_STATUS ServiceStatus;
extern LPCWSTR ServiceArgs;

// The program's entry: start-up, the run inside its catch-all, and the end of
// the process with exit code 0. Never returns.
[[noreturn]] void ServiceRestart();

// Writes the failure line for the thread's last error and releases the
// handles that are open.
void ReportFailure();
