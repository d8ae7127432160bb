// The last resort: the report of a failure that no handler took, on
// standard error, and the end of the process with exit code 1.
#pragma once

#include <cstddef>

#include "runtime/failures.h"
#include "runtime/platform.h"

constexpr std::size_t kFailureReportCapacity = 1024;

// The text of the failure report, at most capacity characters, in report;
// gives its length. A failure that is no Exception has an empty message.
std::size_t FailureReportText(const Object* failure, const void* address, WCHAR* report,
                              std::size_t capacity);

// Writes the report of a failure nothing else took to standard error and
// ends the process with exit code 1.
[[noreturn]] void LastResortHandler(Object* failure, const void* address);

// The outermost handler: whatever escapes the body reaches LastResortHandler.
template <class Body>
void RunWithLastResort(Body body) {
  try {
    body();
  } catch (const RaisedFailure& raised) {
    Exception* failure = TakeFailure(raised);
    LastResortHandler(failure, failure->RaiseAddress);
  }
}
