// Stands in for sc.exe where the fleet recipes call "sc.exe \\MACHINE VERB
// ...": Wine's sc takes no machine name, and Wine's Service Control Manager
// ignores machine names anyway. It refuses a call whose first argument is
// not \\MACHINE (quoted or not), and otherwise runs Wine's sc with the rest
// of its command line exactly as given, on the same standard handles, and
// ends with its exit code. On a host of the playbook's test (STANDIN_ROOT
// set), whose script runs sc.exe on the host itself, a call without
// \\MACHINE is taken as it is.
//
// "queryex" and "qc", which Wine's sc lacks, it answers itself as Windows' sc does,
// with the process and the exit codes of the last stop. Where the variable
// STANDIN_POLICY is deny-query (a host of the playbook's test whose
// service's permissions deny the look), it answers every query as Windows'
// sc does then: error 5.
#include <windows.h>

#include <cstdio>
#include <string>

#include "standin.h"

namespace {

// Past one argument of a command line, as the C run-time splits it for the
// cases the recipes write: quoted, or up to the next blank.
const wchar_t* SkipArgument(const wchar_t* at, std::wstring* argument) {
  while (*at == L' ' || *at == L'\t') ++at;
  if (*at == L'"') {
    const wchar_t* end = ++at;
    while (*end && *end != L'"') ++end;
    argument->assign(at, end);
    return *end ? end + 1 : end;
  }
  const wchar_t* end = at;
  while (*end && *end != L' ' && *end != L'\t') ++end;
  argument->assign(at, end);
  return end;
}

void SayFailure(const char* where, DWORD error) {
  wchar_t text[512] = L"";
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512, nullptr);
  // Its own line end off: the C library's text mode writes CR LF.
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) text[--length] = L'\0';
  std::printf("[SC] %s FAILED %lu:\n\n%ls\n", where, error, text);
}

const char* StateName(DWORD state) {
  static const char* const kNames[] = {"", "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING",
                                       "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
  return state < 8 ? kNames[state] : "";
}

// Windows' layout, the flags line among it, which Wine's sc does not write.
// The service opened with the access given and asked one thing (ask, which
// gives whether it answered); the system's error, 0 when it answered, said
// as Windows' sc says it, naming the failure where.
template <typename Ask>
int AskService(const std::wstring& service, DWORD access, const char* where, Ask ask) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    SayFailure("OpenSCManager", GetLastError());
    return static_cast<int>(GetLastError());
  }
  SC_HANDLE handle = OpenServiceW(manager, service.c_str(), access);
  DWORD error = handle == nullptr ? GetLastError() : NO_ERROR;
  if (handle != nullptr && !ask(handle)) error = GetLastError();
  if (handle != nullptr) CloseServiceHandle(handle);
  CloseServiceHandle(manager);
  if (error != NO_ERROR) SayFailure(where, error);
  return static_cast<int>(error);
}

int QueryEx(const std::wstring& service) {
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (int error = AskService(service, SERVICE_QUERY_STATUS, "EnumQueryServicesStatus:OpenService", [&](SC_HANDLE handle) {
        return QueryServiceStatusEx(handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                                    &needed) != 0;
      })) {
    return error;
  }
  std::printf("\nSERVICE_NAME: %ls \n", service.c_str());
  std::printf("        TYPE               : %lx  WIN32_OWN_PROCESS  \n", status.dwServiceType);
  std::printf("        STATE              : %lu  %s \n", status.dwCurrentState, StateName(status.dwCurrentState));
  std::printf("                                (%s, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n",
              (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? "STOPPABLE" : "NOT_STOPPABLE");
  std::printf("        WIN32_EXIT_CODE    : %lu  (0x%lx)\n", status.dwWin32ExitCode, status.dwWin32ExitCode);
  std::printf("        SERVICE_EXIT_CODE  : %lu  (0x%lx)\n", status.dwServiceSpecificExitCode,
              status.dwServiceSpecificExitCode);
  std::printf("        CHECKPOINT         : 0x%lx\n", status.dwCheckPoint);
  std::printf("        WAIT_HINT          : 0x%lx\n", status.dwWaitHint);
  std::printf("        PID                : %lu\n", status.dwProcessId);
  std::printf("        FLAGS              : \n");
  return 0;
}

// Windows' layout of "qc", which Wine's sc lacks: the start type is the
// second "label : number" line.
int QueryConfig(const std::wstring& service) {
  union {
    QUERY_SERVICE_CONFIGW config;
    BYTE bytes[8192];
  } answer = {};
  DWORD needed = 0;
  if (int error = AskService(service, SERVICE_QUERY_CONFIG, "OpenService", [&](SC_HANDLE handle) {
        return QueryServiceConfigW(handle, &answer.config, sizeof(answer), &needed) != 0;
      })) {
    return error;
  }
  static const char* const kStartTypes[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
  const QUERY_SERVICE_CONFIGW& config = answer.config;
  std::printf("[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: %ls\n", service.c_str());
  std::printf("        TYPE               : %lx  WIN32_OWN_PROCESS\n", config.dwServiceType);
  std::printf("        START_TYPE         : %lu   %s\n", config.dwStartType,
              config.dwStartType < 5 ? kStartTypes[config.dwStartType] : "");
  std::printf("        ERROR_CONTROL      : %lu   NORMAL\n", config.dwErrorControl);
  std::printf("        BINARY_PATH_NAME   : %ls\n", config.lpBinaryPathName ? config.lpBinaryPathName : L"");
  std::printf("        LOAD_ORDER_GROUP   : \n        TAG                : %lu\n", config.dwTagId);
  std::printf("        DISPLAY_NAME       : %ls\n", config.lpDisplayName ? config.lpDisplayName : L"");
  std::printf("        DEPENDENCIES       : \n        SERVICE_START_NAME : %ls\n",
              config.lpServiceStartName ? config.lpServiceStartName : L"");
  return 0;
}

// A host of the playbook's test, whose stand-ins name its folder.
bool OnPlaybookHost() { return GetEnvironmentVariableW(L"STANDIN_ROOT", nullptr, 0) != 0; }

bool QueriesDenied() {
  wchar_t policy[64] = L"";
  GetEnvironmentVariableW(L"STANDIN_POLICY", policy, 64);
  return wcscmp(policy, L"deny-query") == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  RecordArguments(L"STANDIN_RECORD", argc, argv);
  std::wstring program, machine;
  const wchar_t* after_program = SkipArgument(GetCommandLineW(), &program);
  const wchar_t* rest = SkipArgument(after_program, &machine);
  if (machine.compare(0, 2, L"\\\\") != 0 && OnPlaybookHost()) {
    // The playbook's script runs on the host itself: no machine to drop.
    rest = after_program;
  } else if (machine.compare(0, 2, L"\\\\") != 0 || machine.size() < 3) {
    std::fprintf(stderr, "sc stand-in: the first argument is not \\\\MACHINE: %ls\n", GetCommandLineW());
    return ERROR_INVALID_PARAMETER;
  }
  std::wstring verb, service;
  SkipArgument(SkipArgument(rest, &verb), &service);
  if ((verb == L"query" || verb == L"queryex" || verb == L"qc") && QueriesDenied()) {
    SayFailure("OpenService", ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;
  }
  if (verb == L"qc") {
    int code = QueryConfig(service);
    std::fflush(stdout);
    return code;
  }
  if (verb == L"queryex") {
    int code = QueryEx(service);
    std::fflush(stdout);
    return code;
  }
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  return RunOnOwnHandles(L"\"" + std::wstring(system) + L"\\sc.exe\"" + rest, "sc stand-in");
}
