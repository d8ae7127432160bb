/*
 * Checks how a system exception becomes a failure object, a run error number and a choice to
 * resume or not. The fixture scripts modules and memory regions in the fake, Record() builds an
 * exception record, and FaultToFailure turns it into an object whose class and message are
 * compared with a table. FaultRunErrorNumber is checked beside it from the same code. The filter
 * test needs no fixture, since ChooseForException gets just a code and flags.
 */
#include "runtime/faults.h"

#include "test_support.h"

namespace {

class FaultsTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    Fake().module_names[reinterpret_cast<HMODULE>(0x400000)] = u"C:\\Program Files\\Tools\\svcrestart.exe";
    Fake().module_names[reinterpret_cast<HMODULE>(0x500000)] = kLongModulePath;
    // The allocation base links a region to its module name. Address 0x401234 lies in 0x401000 to
    // 0x408FFF, whose base 0x400000 is the key of the first path above, so messages name
    // svcrestart.exe.
    Fake().regions = {{0x401000, 0x8000, reinterpret_cast<void*>(0x400000), MEM_COMMIT},
                      {0x501000, 0x1000, reinterpret_cast<void*>(0x500000), MEM_COMMIT}};
  }

  static EXCEPTION_RECORD Record(DWORD code, std::uintptr_t address, ULONG_PTR access = 0, ULONG_PTR target = 0) {
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = code;
    record.ExceptionAddress = reinterpret_cast<void*>(address);
    // Both parameters are always present: the first tells the kind of access (0 read, 1 write, 8
    // execution), the second the address that was touched. Codes other than an access violation
    // pass zeros.
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = access;
    record.ExceptionInformation[1] = target;
    return record;
  }
};

struct FaultCase {
  DWORD code;
  const char16_t* class_name;
  const char16_t* message;
  std::int32_t run_error;
};

// Codes without a row of their own become EExternalException with run error 255, and their message
// shows the code in uppercase hex without leading zeros, so 0x0000007B reads "7B".
TEST_F(FaultsTest, EveryCodeOfTheFaultTable) {
  const FaultCase cases[] = {
      {0xC000008C, u"ERangeError", u"Range check error", 201},
      {0xC000008D, u"EUnderflow", u"Floating point underflow", 206},
      {0xC000008E, u"EZeroDivide", u"Floating point division by zero", 200},
      {0xC000008F, u"EInvalidOp", u"Invalid floating point operation", 207},
      {0xC0000090, u"EInvalidOp", u"Invalid floating point operation", 207},
      {0xC0000091, u"EOverflow", u"Floating point overflow", 205},
      {0xC0000092, u"EInvalidOp", u"Invalid floating point operation", 207},
      {0xC0000093, u"EUnderflow", u"Floating point underflow", 206},
      {0xC0000094, u"EDivByZero", u"Division by zero", 200},
      {0xC0000095, u"EIntOverflow", u"Integer overflow", 215},
      {0xC0000096, u"EPrivilege", u"Privileged instruction", 218},
      {0xC00000FD, u"EStackOverflow", u"Stack overflow", 202},
      {0xC000013A, u"EControlC", u"Control-C hit", 217},
      {0xE0414243, u"EExternalException", u"External exception E0414243", 255},
      {0x0000007B, u"EExternalException", u"External exception 7B", 255},
      {0, u"EExternalException", u"External exception 0", 255},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    // Must be declared before the failure, which keeps a pointer to this record; locals are
    // destroyed in reverse order, so the record lives longer.
    EXCEPTION_RECORD record = Record(c.code, 0x401234);
    OwnedFailure<Exception> failure(FaultToFailure(&record));
    EXPECT_EQ(std::u16string(failure->ClassName()), c.class_name);
    EXPECT_EQ(FromText(failure->Message), c.message);
    // Has to be an ASSERT: the static_cast on the next line would be undefined for an object that
    // is no EExternal.
    ASSERT_NE(dynamic_cast<EExternal*>(failure.get()), nullptr);
    EXPECT_EQ(static_cast<EExternal*>(failure.get())->ExceptionRecord, &record);
    EXPECT_EQ(FaultRunErrorNumber(c.code), c.run_error);
  }
  // The fault classes sit where the tree puts them.
  EXCEPTION_RECORD divide = Record(0xC0000094, 0);
  // Looks at base classes, which the names compared above cannot show: an integer division by zero
  // must be caught by a handler for EIntError, and a floating point overflow by one for
  // EMathError.
  OwnedFailure<Exception> failure(FaultToFailure(&divide));
  EXPECT_NE(dynamic_cast<EIntError*>(failure.get()), nullptr);
  EXCEPTION_RECORD overflow = Record(0xC0000091, 0);
  // Replaces the first failure, which is released here while the record it points to is still in
  // scope.
  failure.reset(FaultToFailure(&overflow));
  EXPECT_NE(dynamic_cast<EMathError*>(failure.get()), nullptr);
}

struct AccessCase {
  const char* name;
  std::uintptr_t address;
  ULONG_PTR access;
  ULONG_PTR target;
  // An owned string, unlike the literals in FaultCase, because the expected text is put together
  // at run time with Hex().
  std::u16string message;
};

// The message has two parts that vary. The module part disappears altogether when the address is
// in no committed region, as with 0x7000. The access part says "Read" for 0 and "Write" for both 1
// and 8.
TEST_F(FaultsTest, AccessViolationMessages) {
  const AccessCase cases[] = {
      {"read in the program's own code", 0x401234, 0, 0,
       u"Access violation at address " + Hex(0x401234) + u" in module 'svcrestart.exe'. Read of address " +
           Hex(0)},
      {"write", 0x401234, 1, 0x10, u"Access violation at address " + Hex(0x401234) +
                                      u" in module 'svcrestart.exe'. Write of address " + Hex(0x10)},
      {"execution counts as a write", 0x401234, 8, 0xDEAD,
       u"Access violation at address " + Hex(0x401234) + u" in module 'svcrestart.exe'. Write of address " +
           Hex(0xDEAD)},
      {"module file name cut by its area: no zero, nothing past the cut", 0x501234, 0, 0,
       u"Access violation at address " + Hex(0x501234) + u" in module 'long-n'. Read of address " + Hex(0)},
      {"address in no committed region", 0x7000, 0, 0x20,
       u"Access violation at address " + Hex(0x7000) + u". Read of address " + Hex(0x20)},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXCEPTION_RECORD record = Record(0xC0000005, c.address, c.access, c.target);
    OwnedFailure<Exception> failure(FaultToFailure(&record));
    EXPECT_EQ(std::u16string(failure->ClassName()), u"EAccessViolation");
    EXPECT_EQ(FromText(failure->Message), c.message);
  }
  EXPECT_EQ(FaultRunErrorNumber(0xC0000005), 216);
}

// The choice hangs on the exact code and on the flags together. 0x40010006 is resumed with flags 0
// but is a fault with flags 1, and its neighbour 0x40010005 is a fault even with flags 0. A range
// check on the code would therefore break these rows.
TEST(FaultFilterTest, OnlyTheThrowAndTheNoticesAreResumedEverythingElseIsAFault) {
  struct Case {
    DWORD code;
    DWORD flags;
    FilterChoice choice;
  };
  const Case cases[] = {
      {0x20474343, 0, FilterChoice::kResume},  // a C++ throw that nothing takes
      {0x40010006, 0, FilterChoice::kResume},  // debug-string output
      {0x4001000A, 0, FilterChoice::kResume},  // the same, wide
      {0x406D1388, 0, FilterChoice::kResume},  // a thread's name
      {0x40010006, 1, FilterChoice::kFault},   // a notice that cannot be resumed
      {0xC0000005, 0, FilterChoice::kFault},
      {0xC00000FD, 0, FilterChoice::kFault},
      {0xE0414243, 0, FilterChoice::kFault},
      {0x80000003, 0, FilterChoice::kFault},   // a breakpoint, not for the debugger
      {0x40010005, 0, FilterChoice::kFault},   // the console's interrupt key
      {0, 0, FilterChoice::kFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " flags " << c.flags);
    EXPECT_EQ(ChooseForException(c.code, c.flags), c.choice);
  }
}

}  // namespace
