// Faults reported by the processor or the operating system, as failures.
#pragma once

#include <cstdint>

#include "runtime/failures.h"
#include "runtime/platform.h"

// The run-time error number of a fault, for the run-time error line when
// failure handling is not in place.
std::int32_t FaultRunErrorNumber(DWORD code);

// A new failure object for a fault: the class by the fault table, with the
// class's message (built for access violations and unknown codes).
Exception* FaultToFailure(const EXCEPTION_RECORD* record);

// What the top-level filter does with an exception that reaches it: the
// program's own C++ throw that nothing takes, and the notices that are no
// faults (debug-string output, thread names), are resumed as if nothing had
// happened; every other code is a fault, by the fault table. None is handed
// to the system's default handling, which starts a debugger or opens the
// error-reporting dialog.
enum class FilterChoice { kResume, kFault };
FilterChoice ChooseForException(DWORD code, DWORD flags);

// Puts the conversion of faults into failures in place; a no-op where faults
// are not reported as Windows exceptions.
void InstallFaultHandling();

// While a stretch is held, a fault on a thread that the program did not
// start (a loader worker, the thread pool, one injected by security
// software) waits before it goes to the system's own handling, which ends
// the process: the run is not ended between two steps that must both
// happen. Outside a stretch such a fault goes to the system at once. Either
// way the program's fault handling, whose notes are the main thread's,
// leaves it alone.
class OtherThreadsFaultsHeld {
 public:
  OtherThreadsFaultsHeld();
  ~OtherThreadsFaultsHeld();
  OtherThreadsFaultsHeld(const OtherThreadsFaultsHeld&) = delete;
  OtherThreadsFaultsHeld& operator=(const OtherThreadsFaultsHeld&) = delete;
};
