// The system tests' hands inside Wine: manages the test service through the
// Service Control Manager, starts programs with an exact command line and
// chosen standard handles, and looks up system message texts.
//
//   svctool install EXE MODE   (re)create the service running EXE MODE
//   svctool remove             stop and delete the service, if it exists
//   svctool start | stop       and wait until it is running | stopped
//   svctool query              print "STATE PID"
//   svctool wait STATE         wait until the service is in STATE
//   svctool message CODE       print FormatMessageW's text, UTF-8, as it is
//   svctool launch HOW CMDFILE OUTFILE ERRFILE
//       start the command line held in CMDFILE (UTF-8) with standard output
//       HOW: file, read-only, pipe, inherit, invalid, null or broken-pipe;
//       print "exit=N"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

const wchar_t kName[] = L"Corvane Deployment Agent";
// The test service's own control for "end now", for a service that refuses STOP.
constexpr DWORD kEndControl = 200;

int Fail(const char* what) {
  std::fprintf(stderr, "svctool: %s failed with error %lu\n", what, GetLastError());
  return 2;
}

std::string ToUtf8(const wchar_t* text, int length) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], bytes, nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(units > 0 ? units : 0, L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], units);
  return out;
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    default: return "OTHER";
  }
}

bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                              sizeof(*status), &needed) != 0;
}

bool WaitFor(SC_HANDLE service, DWORD state, DWORD timeout_ms = 30000) {
  SERVICE_STATUS_PROCESS status = {};
  for (DWORD waited = 0; waited <= timeout_ms; waited += 50) {
    if (!Query(service, &status)) return false;
    if (status.dwCurrentState == state) return true;
    Sleep(50);
  }
  SetLastError(ERROR_TIMEOUT);
  return false;
}

bool StopService(SC_HANDLE service) {
  SERVICE_STATUS status;
  if (ControlService(service, SERVICE_CONTROL_STOP, &status)) return true;
  if (GetLastError() == ERROR_INVALID_SERVICE_CONTROL) {
    return ControlService(service, kEndControl, &status) != 0;
  }
  return GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
}

int Remove(SC_HANDLE manager) {
  SC_HANDLE service = OpenServiceW(manager, kName, SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : Fail("OpenServiceW");
  }
  StopService(service);
  if (!WaitFor(service, SERVICE_STOPPED, 10000)) {
    // A service that accepts no stop control is ended by force.
    SERVICE_STATUS_PROCESS process_status = {};
    if (Query(service, &process_status) && process_status.dwProcessId != 0) {
      HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, process_status.dwProcessId);
      if (process != nullptr) {
        TerminateProcess(process, 1);
        CloseHandle(process);
      }
    }
    if (!WaitFor(service, SERVICE_STOPPED)) return Fail("waiting for STOPPED");
  }
  if (!DeleteService(service)) return Fail("DeleteService");
  CloseServiceHandle(service);
  // The name is free once the last handle is gone.
  for (int i = 0; i < 200; ++i) {
    SC_HANDLE again = OpenServiceW(manager, kName, SERVICE_QUERY_STATUS);
    if (again == nullptr) return 0;
    CloseServiceHandle(again);
    Sleep(50);
  }
  return Fail("waiting for the deletion");
}

int Install(SC_HANDLE manager, const wchar_t* exe, const wchar_t* mode) {
  if (int rc = Remove(manager)) return rc;
  std::wstring command = L"\"" + std::wstring(exe) + L"\" " + mode;
  SC_HANDLE service = CreateServiceW(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) return Fail("CreateServiceW");
  CloseServiceHandle(service);
  return 0;
}

bool ReadFileWhole(const wchar_t* path, std::string* bytes) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes->append(chunk, got);
  CloseHandle(file);
  return true;
}

HANDLE CreateInheritable(const wchar_t* path) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

int Launch(const wchar_t* how, const wchar_t* command_file, const wchar_t* out_path, const wchar_t* err_path) {
  std::string command_bytes;
  if (!ReadFileWhole(command_file, &command_bytes)) return Fail("reading the command line");
  std::wstring command = FromUtf8(command_bytes);

  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE out = nullptr, pipe_read = nullptr;
  HANDLE err = CreateInheritable(err_path);
  if (err == INVALID_HANDLE_VALUE) return Fail("creating the error file");
  bool use_handles = true;
  if (wcscmp(how, L"file") == 0) {
    out = CreateInheritable(out_path);
  } else if (wcscmp(how, L"read-only") == 0) {
    // A file that the handle may read but not write: every write is refused.
    out = CreateFileW(out_path, GENERIC_READ, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  } else if (wcscmp(how, L"pipe") == 0 || wcscmp(how, L"broken-pipe") == 0) {
    if (!CreatePipe(&pipe_read, &out, &inherit, 0)) return Fail("CreatePipe");
    SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
    if (wcscmp(how, L"broken-pipe") == 0) {
      CloseHandle(pipe_read);  // the reader is gone before the first write
      pipe_read = nullptr;
    }
  } else if (wcscmp(how, L"invalid") == 0) {
    out = INVALID_HANDLE_VALUE;
  } else if (wcscmp(how, L"null") == 0) {
    out = nullptr;
  } else {
    use_handles = false;  // inherit: the launcher's own standard output
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (use_handles) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
  }
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return Fail("CreateProcessW");
  }
  if (out != nullptr && out != INVALID_HANDLE_VALUE) CloseHandle(out);
  CloseHandle(err);

  if (pipe_read != nullptr) {
    HANDLE sink = CreateFileW(out_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    char chunk[4096];
    DWORD got = 0, put = 0;
    while (ReadFile(pipe_read, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
      WriteFile(sink, chunk, got, &put, nullptr);
    }
    CloseHandle(sink);
    CloseHandle(pipe_read);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::printf("exit=%lu\n", code);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: svctool install|remove|start|stop|query|wait|message|launch ...\n");
    return 2;
  }
  const std::wstring verb = argv[1];
  if (verb == L"message" && argc == 3) {
    wchar_t area[256];
    DWORD n = FormatMessageW(0x3200, nullptr, static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)), 0, area,
                             256, nullptr);
    std::string text = ToUtf8(area, static_cast<int>(n));
    DWORD put = 0;
    // Straight to the handle: the C library's text mode would add CRs.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    return 0;
  }
  if (verb == L"launch" && argc == 6) {
    return Launch(argv[2], argv[3], argv[4], argv[5]);
  }

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return Fail("OpenSCManagerW");
  if (verb == L"install" && argc == 4) return Install(manager, argv[2], argv[3]);
  if (verb == L"remove") return Remove(manager);

  SC_HANDLE service = OpenServiceW(manager, kName, SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    if (verb == L"query" && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      std::printf("MISSING 0\n");
      return 0;
    }
    return Fail("OpenServiceW");
  }
  SERVICE_STATUS_PROCESS status = {};
  if (verb == L"start") {
    if (!StartServiceW(service, 0, nullptr)) return Fail("StartServiceW");
    return WaitFor(service, SERVICE_RUNNING) ? 0 : Fail("waiting for RUNNING");
  }
  if (verb == L"stop") {
    if (!StopService(service)) return Fail("ControlService");
    return WaitFor(service, SERVICE_STOPPED) ? 0 : Fail("waiting for STOPPED");
  }
  if (verb == L"query") {
    if (!Query(service, &status)) return Fail("QueryServiceStatusEx");
    std::printf("%s %lu\n", StateName(status.dwCurrentState), status.dwProcessId);
    return 0;
  }
  if (verb == L"wait" && argc == 3) {
    const std::wstring want = argv[2];
    DWORD state = want == L"RUNNING" ? SERVICE_RUNNING : want == L"STOPPED" ? SERVICE_STOPPED : SERVICE_STOP_PENDING;
    return WaitFor(service, state) ? 0 : Fail("waiting");
  }
  std::fprintf(stderr, "svctool: unknown command\n");
  return 2;
}
