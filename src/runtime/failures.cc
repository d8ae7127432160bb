/*
 * Throws failures and disposes of them. A raise ends in one of three ways: the throw in
 * RaiseFailureAt, RunError while handling_in_place is false, or the replacing_failure slot when a
 * cleanup fails during unwinding. Handlers must therefore fetch the failure through TakeFailure,
 * which empties that slot, and give it back through ReleaseFailure, which spares the two pre-made
 * objects.
 */
#include "runtime/failures.h"

#include <exception>

#include "runtime/process.h"

EOutOfMemory* OutOfMemoryFailure = nullptr;
EInvalidPointer* InvalidPointerFailure = nullptr;

namespace {
bool handling_in_place = false;
// A failure raised in a cleanup while another travelled.
Exception* replacing_failure = nullptr;
}

void InstallFailureHandling() {
  OutOfMemoryFailure = new EOutOfMemory(Text(WIDE("Out of memory")));
  InvalidPointerFailure = new EInvalidPointer(Text(WIDE("Invalid pointer operation")));
  handling_in_place = true;
}

void RemoveFailureHandling() {
  // Lowered first, so a raise while the two objects are destroyed ends the process instead of
  // throwing a freed failure.
  handling_in_place = false;
  DestroyFailure(OutOfMemoryFailure);
  DestroyFailure(InvalidPointerFailure);
  OutOfMemoryFailure = nullptr;
  InvalidPointerFailure = nullptr;
}

bool FailureHandlingInPlace() { return handling_in_place; }

void RaiseFailureAt(Exception* failure, const void* address) {
  if (!handling_in_place) {
    RunError(kRunErrorRaised, address);
  }
  failure->RaiseAddress = address;
  throw RaisedFailure{failure};
}

void RaiseFailureInCleanup(Exception* failure, const void* address) {
  if (std::uncaught_exceptions() == 0) {
    RaiseFailureAt(failure, address);
  }
  failure->RaiseAddress = address;
  // One slot only: if B and then C are raised while A travels, B is released here and TakeFailure
  // later swaps A for C.
  if (replacing_failure != nullptr) {
    ReleaseFailure(replacing_failure);
  }
  replacing_failure = failure;
}

Exception* TakeFailure(const RaisedFailure& raised) {
  Exception* replacement = replacing_failure;
  if (replacement == nullptr) {
    return raised.failure;
  }
  replacing_failure = nullptr;
  ReleaseFailure(raised.failure);
  return replacement;
}

// Inlined, __builtin_return_address would name the caller's own caller rather than the place of
// the raise.
__attribute__((noinline)) void RaiseFailure(Exception* failure) {
  RaiseFailureAt(failure, __builtin_return_address(0));
}

void RaiseOutOfMemory(const void* address) {
  // Until both pre-made failures exist, storage that cannot be had ends the
  // process at once.
  if (!handling_in_place) {
    RunError(kRunErrorOutOfMemory, address);
  }
  RaiseFailureAt(OutOfMemoryFailure, address);
}

void RaiseInvalidPointer(const void* address) {
  if (!handling_in_place) {
    RunError(kRunErrorInvalidPointer, address);
  }
  // Storage may be freed in a destructor during unwinding, so this can return, unlike
  // RaiseOutOfMemory.
  RaiseFailureInCleanup(InvalidPointerFailure, address);
}

void RaiseTextLengthOverflow() {
  RaiseFailureAt(new EIntOverflow(Text(WIDE("Integer overflow")), nullptr), __builtin_return_address(0));
}

void DestroyFailure(Object* failure) {
  if (failure == nullptr) {
    return;
  }
  // Ended as what it is at least, on purpose: see Object.
  if (const Exception* exception = failure->AsException()) {
    const_cast<Exception*>(exception)->Exception::~Exception();
  } else {
    failure->Object::~Object();
  }
  Object::operator delete(failure);
}

void ReleaseFailure(Object* failure) {
  if (failure != OutOfMemoryFailure && failure != InvalidPointerFailure) {
    DestroyFailure(failure);
  }
}
