#include "runtime/faults.h"

#include "report_format.h"
#include "runtime/module_name.h"

namespace {

enum class FaultClass {
  kAccessViolation,
  kRangeError,
  kUnderflow,
  kZeroDivide,
  kInvalidOp,
  kOverflow,
  kDivByZero,
  kIntOverflow,
  kPrivilege,
  kStackOverflow,
  kControlC,
  kExternalException,
};

struct FaultRow {
  DWORD code;
  FaultClass failure_class;
  std::int32_t run_error;
};

constexpr FaultRow kFaultTable[] = {
    {0xC0000005, FaultClass::kAccessViolation, 216}, {0xC000008C, FaultClass::kRangeError, 201},
    {0xC000008D, FaultClass::kUnderflow, 206},       {0xC000008E, FaultClass::kZeroDivide, 200},
    {0xC000008F, FaultClass::kInvalidOp, 207},       {0xC0000090, FaultClass::kInvalidOp, 207},
    {0xC0000091, FaultClass::kOverflow, 205},        {0xC0000092, FaultClass::kInvalidOp, 207},
    {0xC0000093, FaultClass::kUnderflow, 206},       {0xC0000094, FaultClass::kDivByZero, 200},
    {0xC0000095, FaultClass::kIntOverflow, 215},     {0xC0000096, FaultClass::kPrivilege, 218},
    {0xC00000FD, FaultClass::kStackOverflow, 202},   {0xC000013A, FaultClass::kControlC, 217},
};
constexpr FaultRow kOtherFault = {0, FaultClass::kExternalException, 255};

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

std::int32_t FaultRunErrorNumber(DWORD code) { return FaultRowOf(code).run_error; }

Exception* FaultToFailure(const EXCEPTION_RECORD* record) {
  switch (FaultRowOf(record->ExceptionCode).failure_class) {
    case FaultClass::kAccessViolation:
      return new EAccessViolation(AccessViolationMessage(record), record);
    case FaultClass::kRangeError:
      return new ERangeError(Text(WIDE("Range check error")), record);
    case FaultClass::kUnderflow:
      return new EUnderflow(Text(WIDE("Floating point underflow")), record);
    case FaultClass::kZeroDivide:
      return new EZeroDivide(Text(WIDE("Floating point division by zero")), record);
    case FaultClass::kInvalidOp:
      return new EInvalidOp(Text(WIDE("Invalid floating point operation")), record);
    case FaultClass::kOverflow:
      return new EOverflow(Text(WIDE("Floating point overflow")), record);
    case FaultClass::kDivByZero:
      return new EDivByZero(Text(WIDE("Division by zero")), record);
    case FaultClass::kIntOverflow:
      return new EIntOverflow(Text(WIDE("Integer overflow")), record);
    case FaultClass::kPrivilege:
      return new EPrivilege(Text(WIDE("Privileged instruction")), record);
    case FaultClass::kStackOverflow:
      return new EStackOverflow(Text(WIDE("Stack overflow")), record);
    case FaultClass::kControlC:
      return new EControlC(Text(WIDE("Control-C hit")), record);
    case FaultClass::kExternalException:
      break;
  }
  return new EExternalException(
      FormatText(WIDE("External exception %x"), {FormatArg::Number(record->ExceptionCode)}), record);
}
