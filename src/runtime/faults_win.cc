// Faults become failures: a fault that no frame of the system's own DLLs
// takes reaches the top-level filter, which resumes the faulting thread in a
// function that raises the failure as if the faulting instruction had called
// it. The unwinding from there runs the cleanups between the fault and the
// handler, as for any raised failure.
//
// The top-level filter, not a vectored handler: a vectored handler sees
// every exception first, the ones that Wine's and Windows' own DLLs raise and
// take inside a call (RPC failures inside the SCM calls among them).
#include "runtime/faults.h"

#include "runtime/process.h"

namespace {

// A C++ throw on SEH targets, and notices that are no faults.
constexpr DWORD kGccThrow = 0x20474343;
constexpr DWORD kDebugString = 0x40010006;
constexpr DWORD kDebugStringWide = 0x4001000A;
constexpr DWORD kThreadName = 0x406D1388;

LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
thread_local EXCEPTION_RECORD pending_fault;

[[noreturn]] void RaisePendingFault() {
  Exception* failure = FaultToFailure(&pending_fault);
  RaiseFailureAt(failure, pending_fault.ExceptionAddress);
}

bool IsFault(DWORD code) {
  return code != kGccThrow && code != kDebugString && code != kDebugStringWide && code != kThreadName;
}

LONG WINAPI FaultFilter(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == kGccThrow && (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
    // A C++ throw that nothing takes: resumed, the thrower calls std::terminate.
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (!IsFault(record->ExceptionCode)) {
    return previous_filter != nullptr ? previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
  }
  if (!FailureHandlingInPlace()) {
    RunError(FaultRunErrorNumber(record->ExceptionCode), record->ExceptionAddress);
  }
  pending_fault = *record;
  pending_fault.ExceptionRecord = nullptr;
  // The return address is one past the fault, so that the unwinder finds the
  // faulting instruction's own frame and call-site entry.
  CONTEXT* context = info->ContextRecord;
#if defined(_WIN64)
  context->Rsp -= sizeof(DWORD64);
  *reinterpret_cast<DWORD64*>(context->Rsp) = reinterpret_cast<DWORD64>(record->ExceptionAddress) + 1;
  context->Rip = reinterpret_cast<DWORD64>(&RaisePendingFault);
#else
  context->Esp -= sizeof(DWORD);
  *reinterpret_cast<DWORD*>(context->Esp) = reinterpret_cast<DWORD>(record->ExceptionAddress) + 1;
  context->Eip = reinterpret_cast<DWORD>(&RaisePendingFault);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void InstallFaultHandling() { previous_filter = SetUnhandledExceptionFilter(FaultFilter); }
