// Test-only: the stop request raises a failure (storage that cannot be
// had), and a cleanup on its way out reads address 0. A fault while a
// failure travels cannot travel too: it gets the last-resort report.
#include <windows.h>

#include "import_slot.h"
#include "runtime/storage.h"

namespace {

struct FaultingCleanup {
  ~FaultingCleanup() {
    volatile int* volatile nil = nullptr;
    value = *nil;
  }
  volatile int value = 0;
};

BOOL WINAPI RaisingControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
  FaultingCleanup cleanup;
  GetMem(static_cast<std::size_t>(-1) / 2);
  return TRUE;
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&RaisingControlService);
