// Test-only: the stop request asks twice for storage that cannot be had. The
// first failure is taken and finished with here, the second reaches the run.
#include <windows.h>

#include "import_slot.h"
#include "runtime/failures.h"
#include "runtime/storage.h"

namespace {

constexpr std::size_t kTooMuch = static_cast<std::size_t>(-1) / 2;

BOOL WINAPI GreedyControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
  try {
    GetMem(kTooMuch);
  } catch (const RaisedFailure& raised) {
    HandledFailure handled(raised.failure);
  }
  GetMem(kTooMuch);
  return TRUE;
}

}  // namespace

extern "C" void* control_service_slot __asm__(IMPORT_SLOT(ControlService, 12));
void* control_service_slot = reinterpret_cast<void*>(&GreedyControlService);
