#pragma once

#include "runtime/text.h"

// Argument n of the process command line; argument 0 is the program path.
// Blanks and control characters separate arguments, a double quote opens and
// closes a stretch that may hold them, and no other character is special. An
// empty argument before argument n makes the result empty.
Text CommandLineArgument(unsigned n);
