// The Windows entry. The run never returns: it ends the process itself.
#include "service_restart.h"

// Without the C run-time's start-up nothing runs exit handlers: the process
// ends through ExitProcess. The library tidy-ups that the constructors would
// register for the end are not kept.
extern "C" int atexit(void (*)()) { return 0; }

int main() { ServiceRestart(); }
