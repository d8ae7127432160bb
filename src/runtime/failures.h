// The failure classes and how failures are raised and released.
//
// The knot that the run-time frame needs, and the only circle in it, spans
// five files: storage (storage.*) raises failures, and failures (failures.*)
// are stored, their objects and messages taking storage through the texts
// (text.h); both end the process with the run-time error line (process.*)
// while failure handling is not in place; and the end sequence there closes
// the output channel (console_writer.*), which raises failures and holds
// texts. The storage manager, at the bottom, calls up only through the raises
// that storage.h declares and this file's code defines; one flag,
// FailureHandlingInPlace(), says whether failures can be raised. Start-up
// (start_up.*) stands above the circle: it puts in place the fault
// conversion, the output channel and the pre-made failures.
//
// A failure travels as a C++ exception, a RaisedFailure that points to the
// failure object, so that the pre-made failures are raised as themselves and
// never copied. Every failure the program raises is an Exception; a handler
// catches RaisedFailure and looks at the object's class.
#pragma once

#include <cstdint>

#include "runtime/platform.h"
#include "runtime/text.h"

class Exception;

// The root of all classes. Objects of the tree are made with new and ended
// by DestroyFailure. Below Exception, a class adds only members that need no
// tidy-up, so ending an object as an Exception ends all of it: no destructor
// is virtual, and a class costs the program only its name and its table.
class Object {
 public:
  // The name of the object's own class, exactly as declared.
  virtual const WCHAR* ClassName() const { return WIDE("Object"); }
  // The object as an Exception, or null when it is none.
  virtual const Exception* AsException() const { return nullptr; }

  static void* operator new(std::size_t bytes) { return GetMem(bytes); }
  static void operator delete(void* memory) noexcept(false) { FreeMem(memory); }

  // Where the failure was raised; for a fault, the faulting instruction.
  const void* RaiseAddress = nullptr;

 protected:
  ~Object() = default;
  friend void DestroyFailure(Object* failure);
};

class Exception : public Object {
 public:
  // The message is moved in: no copy, and no temporary to end.
  explicit Exception(Text&& message) noexcept : Message(static_cast<Text&&>(message)) {}
  const WCHAR* ClassName() const override { return WIDE("Exception"); }
  const Exception* AsException() const override { return this; }

  Text Message;

 protected:
  ~Exception() = default;
  friend void DestroyFailure(Object* failure);
};

// What a raise throws.
struct RaisedFailure {
  Exception* failure;
};

#define SVC_FAILURE_CLASS(Name, Parent)                           \
  class Name : public Parent {                                    \
   public:                                                        \
    using Parent::Parent;                                         \
    const WCHAR* ClassName() const override { return WIDE(#Name); } \
  };                                                              \
  static_assert(sizeof(Name) == sizeof(Parent), #Name " adds no members")

SVC_FAILURE_CLASS(EHeapException, Exception);
SVC_FAILURE_CLASS(EOutOfMemory, EHeapException);
SVC_FAILURE_CLASS(EInvalidPointer, EHeapException);

class EInOutError : public Exception {
 public:
  EInOutError(Text&& message, std::int32_t error_code) noexcept
      : Exception(static_cast<Text&&>(message)), ErrorCode(error_code) {}
  const WCHAR* ClassName() const override { return WIDE("EInOutError"); }

  std::int32_t ErrorCode;  // no tidy-up: see Object
};

class EExternal : public Exception {
 public:
  EExternal(Text&& message, const EXCEPTION_RECORD* record) noexcept
      : Exception(static_cast<Text&&>(message)), ExceptionRecord(record) {}
  const WCHAR* ClassName() const override { return WIDE("EExternal"); }

  // The platform's record of the fault. Nothing in the program reads it.
  const EXCEPTION_RECORD* ExceptionRecord;  // no tidy-up: see Object
};

SVC_FAILURE_CLASS(EExternalException, EExternal);
SVC_FAILURE_CLASS(EIntError, EExternal);
SVC_FAILURE_CLASS(EDivByZero, EIntError);
SVC_FAILURE_CLASS(ERangeError, EIntError);
SVC_FAILURE_CLASS(EIntOverflow, EIntError);
SVC_FAILURE_CLASS(EMathError, EExternal);
SVC_FAILURE_CLASS(EInvalidOp, EMathError);
SVC_FAILURE_CLASS(EZeroDivide, EMathError);
SVC_FAILURE_CLASS(EOverflow, EMathError);
SVC_FAILURE_CLASS(EUnderflow, EMathError);
SVC_FAILURE_CLASS(EAccessViolation, EExternal);
SVC_FAILURE_CLASS(EPrivilege, EExternal);
SVC_FAILURE_CLASS(EControlC, EExternal);
SVC_FAILURE_CLASS(EStackOverflow, EExternal);
SVC_FAILURE_CLASS(EInvalidCast, Exception);
SVC_FAILURE_CLASS(EConvertError, Exception);
SVC_FAILURE_CLASS(EVariantError, Exception);
SVC_FAILURE_CLASS(EAssertionFailed, Exception);
SVC_FAILURE_CLASS(EAbstractError, Exception);
SVC_FAILURE_CLASS(EIntfCastError, Exception);
SVC_FAILURE_CLASS(ESafecallException, Exception);
SVC_FAILURE_CLASS(EMonitor, Exception);
SVC_FAILURE_CLASS(EMonitorLockException, EMonitor);
SVC_FAILURE_CLASS(ENoMonitorSupportException, EMonitor);

#undef SVC_FAILURE_CLASS

// Made during start-up, raised as themselves, released only at the end.
extern EOutOfMemory* OutOfMemoryFailure;
extern EInvalidPointer* InvalidPointerFailure;

// Puts failure handling in place (creates the pre-made failures) and removes
// it again. Without it, a raise ends the process with a run-time error.
void InstallFailureHandling();
void RemoveFailureHandling();
bool FailureHandlingInPlace();

// Raises a failure at the address of the caller's call.
[[noreturn]] void RaiseFailure(Exception* failure);
[[noreturn]] void RaiseFailureAt(Exception* failure, const void* address);
// Raises a failure from a cleanup. While another failure travels, a C++
// destructor cannot throw: the new failure is kept to take the travelling
// one's place when a handler takes it, and this returns.
void RaiseFailureInCleanup(Exception* failure, const void* address);

// What a handler takes for a raised failure: the failure itself, or the one
// that a cleanup raised on its way, the travelling one then being released.
Exception* TakeFailure(const RaisedFailure& raised);

// Ends a failure object, whatever its class, and frees its storage.
void DestroyFailure(Object* failure);
// Releases a failure a handler has finished with; the pre-made ones stay.
void ReleaseFailure(Object* failure);

// Holds a taken failure for the length of a handler. Leaving the handler, by
// its end or by a new failure, releases it.
class HandledFailure {
 public:
  explicit HandledFailure(Object* failure) : failure_(failure) {}
  ~HandledFailure() noexcept(false) { ReleaseFailure(failure_); }
  HandledFailure(const HandledFailure&) = delete;
  HandledFailure& operator=(const HandledFailure&) = delete;

 private:
  Object* failure_;
};
