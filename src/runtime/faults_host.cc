// On the host, faults are signals: they are left to the system.
#include "runtime/faults.h"

void InstallFaultHandling() {}

OtherThreadsFaultsHeld::OtherThreadsFaultsHeld() {}
OtherThreadsFaultsHeld::~OtherThreadsFaultsHeld() {}
