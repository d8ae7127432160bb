// The Windows entry. The run never returns: it ends the process itself.
#include "tool/service_restart.h"

int main() { ServiceRestart(); }
