#include "runtime/failures.h"

#include "runtime/process.h"

EOutOfMemory* OutOfMemoryFailure = nullptr;
EInvalidPointer* InvalidPointerFailure = nullptr;

namespace {
bool handling_in_place = false;
}

void InstallFailureHandling() {
  OutOfMemoryFailure = new EOutOfMemory(Text(WIDE("Out of memory")));
  InvalidPointerFailure = new EInvalidPointer(Text(WIDE("Invalid pointer operation")));
  handling_in_place = true;
}

void RemoveFailureHandling() {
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

__attribute__((noinline)) void RaiseFailure(Exception* failure) {
  RaiseFailureAt(failure, __builtin_return_address(0));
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
