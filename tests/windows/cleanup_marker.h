// Test-only: a local whose cleanup leaves a line on standard error, so that
// a test sees that the cleanups between a fault and the handler ran.
#pragma once

#include <windows.h>

struct CleanupMarker {
  ~CleanupMarker() {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "cleanup ran\r\n", 13, &written, nullptr);
  }
};
