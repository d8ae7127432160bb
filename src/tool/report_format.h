// The texts of the progress report.
#pragma once

#include <cstdint>

#include "runtime/platform.h"
#include "runtime/text.h"

class Exception;

// The system's message text for an error code, without the blanks, control
// characters and full stops at its end; empty when the system has none.
Text SystemErrorText(std::uint32_t code);

// "True" for a nonzero flag, "False" for zero.
Text BooleanWord(std::uint8_t flag);

// The catch-all's line, in the three pieces that it writes one by one: the
// failure's own class name, ": " and its message.
struct FailureDescription {
  Text class_name;
  Text separator;
  Text message;
};
FailureDescription DescribeFailure(const Exception& failure);
