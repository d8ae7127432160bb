/*
 * Answers, for an exception code, whether the exception is resumed or is a fault, which run-time
 * error number it has and which failure object stands for it. The number and the object come from
 * one row lookup, so the two agree, and a code without a row still gets both. FaultToFailure
 * settles the message first, then hands it with fresh storage to the row's function, which builds
 * the object. No state is kept between calls.
 */
#include "runtime/faults.h"

#include <new>

#include "runtime/format.h"
#include "runtime/module_name.h"

namespace {

// Builds the object in storage already obtained, moving the message in.
// Every fault class is an EExternal in size (failures.h).
using MakeFailure = Exception* (*)(void* storage, Text& message, const EXCEPTION_RECORD* record);

template <class Class>
Exception* Make(void* storage, Text& message, const EXCEPTION_RECORD* record) {
  // FaultToFailure obtains sizeof(EExternal) bytes whatever the class, so a larger class would be
  // built past the end of its storage.
  static_assert(sizeof(Class) == sizeof(EExternal), "a fault class adds no members");
  return ::new (storage) Class(static_cast<Text&&>(message), record);
}

struct FaultRow {
  DWORD code;
  MakeFailure make;
  // Null where the message is built from the record.
  const WCHAR* message;
  std::int32_t run_error;
};

constexpr DWORD kAccessViolationCode = 0xC0000005;
const WCHAR kRangeError[] = WIDE("Range check error");
const WCHAR kUnderflow[] = WIDE("Floating point underflow");
const WCHAR kInvalidOp[] = WIDE("Invalid floating point operation");

const FaultRow kFaultTable[] = {
    {kAccessViolationCode, Make<EAccessViolation>, nullptr, 216},
    {0xC000008C, Make<ERangeError>, kRangeError, 201},
    {0xC000008D, Make<EUnderflow>, kUnderflow, 206},
    {0xC000008E, Make<EZeroDivide>, WIDE("Floating point division by zero"), 200},
    {0xC000008F, Make<EInvalidOp>, kInvalidOp, 207},
    {0xC0000090, Make<EInvalidOp>, kInvalidOp, 207},
    {0xC0000091, Make<EOverflow>, WIDE("Floating point overflow"), 205},
    {0xC0000092, Make<EInvalidOp>, kInvalidOp, 207},
    {0xC0000093, Make<EUnderflow>, kUnderflow, 206},
    {0xC0000094, Make<EDivByZero>, WIDE("Division by zero"), 200},
    {0xC0000095, Make<EIntOverflow>, WIDE("Integer overflow"), 215},
    {0xC0000096, Make<EPrivilege>, WIDE("Privileged instruction"), 218},
    {0xC00000FD, Make<EStackOverflow>, WIDE("Stack overflow"), 202},
    {0xC000013A, Make<EControlC>, WIDE("Control-C hit"), 217},
};
// Code 0 differs from kAccessViolationCode, which is what sends FaultToFailure past the
// access-violation text to the external one.
const FaultRow kOtherFault = {0, Make<EExternalException>, nullptr, 255};

const FaultRow& FaultRowOf(DWORD code) {
  for (const FaultRow& row : kFaultTable) {
    if (row.code == code) {
      return row;
    }
  }
  return kOtherFault;
}

Text AccessViolationMessage(const EXCEPTION_RECORD* record) {
  const void* address = record->ExceptionAddress;
  Text access(record->ExceptionInformation[0] == 0 ? WIDE("Read") : WIDE("Write"));
  const void* target = reinterpret_cast<const void*>(record->ExceptionInformation[1]);
  // Looked up by the faulting instruction, not by the target: a call through a null pointer faults
  // at address 0, in no module, and takes the shorter text.
  ModuleName module;
  if (FindModule(address, &module) == nullptr) {
    return FormatText(WIDE("Access violation at address %p. %s of address %p"),
                      {FormatArg::Pointer(address), access, FormatArg::Pointer(target)});
  }
  Text name(module.Name(), module.NameLength());
  return FormatText(WIDE("Access violation at address %p in module '%s'. %s of address %p"),
                    {FormatArg::Pointer(address), name, access, FormatArg::Pointer(target)});
}

}  // namespace

FilterChoice ChooseForException(DWORD code, DWORD flags) {
  // A C++ throw on SEH targets: resumed, the thrower calls std::terminate.
  constexpr DWORD kGccThrow = 0x20474343;
  constexpr DWORD kDebugString = 0x40010006;
  constexpr DWORD kDebugStringWide = 0x4001000A;
  constexpr DWORD kThreadName = 0x406D1388;
  constexpr DWORD kNoncontinuable = 0x1;
  // A noncontinuable exception is a fault even with one of these codes: 0x406D1388 gives kResume
  // with flags 0, but kFault with flags 1, and then run-time error 255.
  if ((flags & kNoncontinuable) == 0 &&
      (code == kGccThrow || code == kDebugString || code == kDebugStringWide || code == kThreadName)) {
    return FilterChoice::kResume;
  }
  return FilterChoice::kFault;
}

std::int32_t FaultRunErrorNumber(DWORD code) { return FaultRowOf(code).run_error; }

Exception* FaultToFailure(const EXCEPTION_RECORD* record) {
  const FaultRow& row = FaultRowOf(record->ExceptionCode);
  Text message;
  if (row.message != nullptr) {
    message = Text(row.message);
  } else if (row.code == kAccessViolationCode) {
    message = AccessViolationMessage(record);
  } else {
    message = FormatText(WIDE("External exception %x"), {FormatArg::Number(record->ExceptionCode)});
  }
  // The message is finished before storage is obtained, so a raise while formatting leaves no raw
  // block behind.
  return row.make(Object::operator new(sizeof(EExternal)), message, record);
}
