// A C++ failure that cannot travel (one that leaves a destructor, say) ends
// the process as a raised failure does without failure handling: run-time
// error 217. Replacing the library's verbose handler also keeps its name
// demangler out of the program.
#include "runtime/process.h"

namespace __gnu_cxx {
void __verbose_terminate_handler() { RunError(kRunErrorRaised, nullptr); }
}  // namespace __gnu_cxx
