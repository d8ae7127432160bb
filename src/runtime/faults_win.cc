// Faults become failures: a fault that no frame of the system's own DLLs
// takes reaches the top-level filter, which resumes the thread in a function
// that raises the failure as if the innermost frame of the program's own
// code had called it there (program_frame.h). The unwinding from there runs
// the cleanups between the fault and the handler, as for any raised failure.
//
// The top-level filter, not a vectored handler: a vectored handler sees
// every exception first, the ones that Wine's and Windows' own DLLs raise and
// take inside a call (RPC failures inside the SCM calls among them). A stack
// overflow is the exception: the system's search for frame handlers needs
// more of the stack than Wine 8 leaves after one (about 4 KiB on x86_64),
// and the process then ends without a word. No DLL takes a stack overflow
// inside a call, so a vectored handler takes it, before the search. The
// same for 0xC000013A: Wine's UnhandledExceptionFilter ends the process on
// that code before it asks the top-level filter.
#include "runtime/faults.h"

#include <exception>

#include "runtime/last_resort.h"
#include "runtime/process.h"
#include "runtime/program_frame.h"
// The build's own (src/runtime/win32/ or win64/).
#include "frame_registers.h"

namespace {

// The program thread's alone: another thread's fault never gets here.
EXCEPTION_RECORD pending_fault;

// Windows answers a handler's "continue" to a noncontinuable exception (one
// raised with EXCEPTION_NONCONTINUABLE, as RtlRaiseStatus raises) with a new
// exception, 0xC0000025, instead of resuming the thread. Such a thread is
// resumed the way the dispatcher itself resumes one, by NtContinue, which
// leaves the dispatcher's frames below the new stack pointer behind. Looked
// up at start-up: ntdll exports it on every Windows, but under no header.
using ContinueFunction = LONG(WINAPI*)(CONTEXT*, BOOLEAN);
ContinueFunction continue_thread = nullptr;

// The thread that installed the handling, which runs the program: by its
// information block, which every thread has its own of.
NT_TIB* program_thread = nullptr;
// Open stretches of OtherThreadsFaultsHeld, set by the program's thread and
// read by the others.
LONG stretches_held = 0;
// How long another thread's fault waits at most: a thread that faulted
// holding a lock that the program's thread needs would otherwise keep the
// process waiting for ever.
constexpr DWORD kMostHeldMs = 60000;

// A fault on another thread is not the program's: it goes to the system,
// once no stretch is held (or kMostHeldMs after it came, by the clock: a
// sleep lasts a tick of the system's timer at least, 15.6 ms on Windows
// unless a program asks for finer).
// It calls Sleep and GetTickCount directly: on i686 the program's import
// slots lead through thunks whose notes are the program thread's
// (program_frame_win32.cc).
using SleepFunction = void(WINAPI*)(DWORD);
using ClockFunction = DWORD(WINAPI*)();
SleepFunction sleep_directly = nullptr;
ClockFunction clock_directly = nullptr;
LONG OtherThreadsFault() {
  if (sleep_directly != nullptr && clock_directly != nullptr) {
    // Unsigned, so that the count's wrap after 49.7 days does not matter.
    const DWORD came = clock_directly();
    while (__atomic_load_n(&stretches_held, __ATOMIC_SEQ_CST) != 0 && clock_directly() - came < kMostHeldMs) {
      sleep_directly(10);
    }
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

[[noreturn]] void RaisePendingFault() {
  LeaveForeignFrames();
  Exception* failure = FaultToFailure(&pending_fault);
  RaiseFailureAt(failure, pending_fault.ExceptionAddress);
}

[[noreturn]] void ReportPendingFault() {
  LeaveForeignFrames();
  LastResortHandler(FaultToFailure(&pending_fault), pending_fault.ExceptionAddress);
}

// Resumes the thread in the function, as if called from the return address;
// a noncontinuable exception's thread by NtContinue (above).
LONG ResumeIn(const EXCEPTION_RECORD* record, CONTEXT* context, const void* return_address, void (*function)()) {
  // The return address pushed, the instruction pointer at the function.
  const std::uintptr_t stack = StackPointer(context) - sizeof(void*);
  *reinterpret_cast<const void**>(stack) = return_address;
  SetStackPointer(context, stack);
  SetInstructionPointer(context, reinterpret_cast<std::uintptr_t>(function));
  if ((record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) != 0 && continue_thread != nullptr) {
    continue_thread(context, FALSE);
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

LONG WINAPI FaultFilter(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (ThreadBlock() != program_thread) {
    return OtherThreadsFault();
  }
  if (ChooseForException(record->ExceptionCode, record->ExceptionFlags) == FilterChoice::kResume) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (!FailureHandlingInPlace()) {
    RunError(FaultRunErrorNumber(record->ExceptionCode), record->ExceptionAddress);
  }
  pending_fault = *record;
  pending_fault.ExceptionRecord = nullptr;
  CONTEXT* context = info->ContextRecord;
  // A fault while a failure travels (in a cleanup, or in the unwinding
  // itself) cannot travel too; without a frame of the program's own to raise
  // it from with certainty, it is one that no handler can take either.
  const bool overflow = record->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
  const void* return_address = std::uncaught_exceptions() == 0 ? FindProgramFrame(context, overflow) : nullptr;
  if (return_address == nullptr) {
    // A stack overflow leaves too little stack below the fault for the
    // report (Wine ends the process at the next fault there): it is written
    // from further out, and returns to none of the frames it abandons.
    if (overflow && FindRoomForReport(context)) {
      return ResumeIn(record, context, nullptr, &ReportPendingFault);
    }
    LastResortHandler(FaultToFailure(&pending_fault), record->ExceptionAddress);
  }
  // As if that frame had called the raise from the return address.
  return ResumeIn(record, context, return_address, &RaisePendingFault);
}

LONG WINAPI VectoredFaultHandler(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_STACK_OVERFLOW && code != STATUS_CONTROL_C_EXIT) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return FaultFilter(info);
}

}  // namespace

void InstallFaultHandling() {
  program_thread = ThreadBlock();
  PrepareProgramFrames();
  continue_thread = SystemRoutine<ContinueFunction>("ntdll.dll", "NtContinue");
  sleep_directly = SystemRoutine<SleepFunction>("kernel32.dll", "Sleep");
  clock_directly = SystemRoutine<ClockFunction>("kernel32.dll", "GetTickCount");
  SetUnhandledExceptionFilter(FaultFilter);
  AddVectoredExceptionHandler(1, VectoredFaultHandler);
}

OtherThreadsFaultsHeld::OtherThreadsFaultsHeld() { __atomic_add_fetch(&stretches_held, 1, __ATOMIC_SEQ_CST); }
OtherThreadsFaultsHeld::~OtherThreadsFaultsHeld() { __atomic_sub_fetch(&stretches_held, 1, __ATOMIC_SEQ_CST); }
