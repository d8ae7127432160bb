// The benchmark's floor: the same four service calls as svcrestart.exe, and
// nothing else. It prints nothing.
#include <windows.h>

int main() {
  SC_HANDLE manager = OpenSCManagerW(L"", nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return 1;
  SC_HANDLE service = OpenServiceW(manager, L"Corvane Deployment Agent", SERVICE_ALL_ACCESS);
  if (service == nullptr) return 1;
  SERVICE_STATUS status;
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  LPCWSTR arguments = nullptr;
  StartServiceW(service, 0, &arguments);
  return 0;
}
