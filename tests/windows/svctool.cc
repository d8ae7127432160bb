// The system tests' hands inside Wine: manages the test service through the
// Service Control Manager, starts programs with an exact command line and
// chosen standard handles, and looks up system message texts.
//
//   svctool install EXE MODE   (re)create the service running EXE MODE
//   svctool remove             stop and delete the service, if it exists
//   svctool start              start it and wait until it is running
//   svctool query              print "STATE PID"
//   svctool message CODE       print FormatMessageW's text, UTF-8, as it is
//   svctool launch HOW CMDFILE OUTFILE ERRFILE
//       start the command line held in CMDFILE (UTF-8) with standard output
//       HOW: file, read-only, pipe, broken-pipe, invalid or null;
//       print "exit=N"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

const wchar_t kName[] = L"Corvane Deployment Agent";
// The test service's own control for "end now", for a service that refuses STOP.
constexpr DWORD kEndControl = 200;

// Closes its handle on every way out. One kind for kernel objects, one for
// the Service Control Manager's.
template <class Handle, BOOL(WINAPI* Close)(Handle)>
class Owned {
 public:
  explicit Owned(Handle handle = nullptr) : handle_(handle) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Handle get() const { return handle_; }
  Handle* receive() { return &handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Closes it now, before the end of the scope.
  void reset() {
    if (*this) Close(handle_);
    handle_ = nullptr;
  }

 private:
  Handle handle_;
};
using OwnedHandle = Owned<HANDLE, CloseHandle>;
using OwnedService = Owned<SC_HANDLE, CloseServiceHandle>;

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

// Ends the test service for its removal by its own end control, which every
// mode answers at once, where a stop may be held (slow-control waits for the
// test's file, hold-control for its caller to go) or refused (no-stop).
bool EndService(SC_HANDLE service) {
  SERVICE_STATUS status;
  if (ControlService(service, kEndControl, &status)) return true;
  if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE) return true;
  return ControlService(service, SERVICE_CONTROL_STOP, &status) != 0 || GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
}

// The arguments after the verb; the manager is open for the verbs that need it.
struct Call {
  SC_HANDLE manager;
  wchar_t** args;
};

int Remove(const Call& call) {
  OwnedService service(OpenServiceW(call.manager, kName, SERVICE_ALL_ACCESS));
  if (!service) {
    return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : Fail("OpenServiceW");
  }
  EndService(service.get());
  if (!WaitFor(service.get(), SERVICE_STOPPED, 10000)) {
    // A service that accepts no stop control is ended by force.
    SERVICE_STATUS_PROCESS process_status = {};
    if (Query(service.get(), &process_status) && process_status.dwProcessId != 0) {
      OwnedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, process_status.dwProcessId));
      if (process) TerminateProcess(process.get(), 1);
    }
    if (!WaitFor(service.get(), SERVICE_STOPPED)) return Fail("waiting for STOPPED");
  }
  if (!DeleteService(service.get())) return Fail("DeleteService");
  service.reset();
  // The name is free once the last handle is gone.
  for (int i = 0; i < 200; ++i) {
    OwnedService again(OpenServiceW(call.manager, kName, SERVICE_QUERY_STATUS));
    if (!again) return 0;
    Sleep(50);
  }
  return Fail("waiting for the deletion");
}

int Install(const Call& call) {
  if (int rc = Remove(call)) return rc;
  std::wstring command = L"\"" + std::wstring(call.args[0]) + L"\" " + call.args[1];
  OwnedService service(CreateServiceW(call.manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr));
  return service ? 0 : Fail("CreateServiceW");
}

// Its start type disabled, as "sc config start= disabled" sets it (Wine's sc
// has no config): a running service runs on.
int Disable(const Call& call) {
  OwnedService service(OpenServiceW(call.manager, kName, SERVICE_ALL_ACCESS));
  if (!service) return Fail("OpenServiceW");
  if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr)) {
    return Fail("ChangeServiceConfigW");
  }
  return 0;
}

int Start(const Call& call) {
  OwnedService service(OpenServiceW(call.manager, kName, SERVICE_ALL_ACCESS));
  if (!service) return Fail("OpenServiceW");
  // Wine refuses a start with 1359 (an internal error) now and then while
  // the process of the service it just removed still goes: tried again for
  // up to 10 s, as long as that is the answer.
  for (int tries = 0; !StartServiceW(service.get(), 0, nullptr); ++tries) {
    if (GetLastError() != ERROR_INTERNAL_ERROR || tries == 50) return Fail("StartServiceW");
    Sleep(200);
  }
  return WaitFor(service.get(), SERVICE_RUNNING) ? 0 : Fail("waiting for RUNNING");
}

// The service's state by name (MISSING when there is none) and its process;
// null when it cannot be read, with the failing call's name in *failed.
const char* ReadState(SC_HANDLE manager, DWORD* process, const char** failed) {
  *process = 0;
  OwnedService service(OpenServiceW(manager, kName, SERVICE_QUERY_STATUS));
  if (!service) {
    *failed = "OpenServiceW";
    return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? "MISSING" : nullptr;
  }
  SERVICE_STATUS_PROCESS status = {};
  if (!Query(service.get(), &status)) {
    *failed = "QueryServiceStatusEx";
    return nullptr;
  }
  *process = status.dwProcessId;
  return StateName(status.dwCurrentState);
}

int QueryVerb(const Call& call) {
  DWORD process = 0;
  const char* failed = nullptr;
  const char* state = ReadState(call.manager, &process, &failed);
  if (state == nullptr) return Fail(failed);
  std::printf("%s %lu\n", state, process);
  return 0;
}

// Until the service is in the state named (or MISSING), at most the seconds
// given: one process that asks every 50 ms, where a query a time would start
// a program under Wine each time. Says the state it saw last.
int WaitVerb(const Call& call) {
  const std::wstring want = call.args[0];
  const DWORD bound_ms = static_cast<DWORD>(std::wcstoul(call.args[1], nullptr, 10)) * 1000;
  DWORD process = 0;
  const char* failed = nullptr;
  const char* state = nullptr;
  for (DWORD waited = 0;; waited += 50) {
    state = ReadState(call.manager, &process, &failed);
    if (state == nullptr) return Fail(failed);
    if (want == std::wstring(state, state + std::strlen(state)) || waited >= bound_ms) break;
    Sleep(50);
  }
  std::printf("%s %lu\n", state, process);
  return 0;
}

int Message(const Call& call) {
  wchar_t area[256];
  DWORD n = FormatMessageW(0x3200, nullptr, static_cast<DWORD>(std::wcstoul(call.args[0], nullptr, 10)), 0, area,
                           256, nullptr);
  std::string text = ToUtf8(area, static_cast<int>(n));
  DWORD put = 0;
  // Straight to the handle: the C library's text mode would add CRs.
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  return 0;
}

bool ReadFileWhole(const wchar_t* path, std::string* bytes) {
  OwnedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes->append(chunk, got);
  return true;
}

HANDLE CreateInheritable(const wchar_t* path, DWORD access) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileW(path, access, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

int Launch(const Call& call) {
  const std::wstring how = call.args[0];
  const wchar_t* out_path = call.args[2];
  std::string command_bytes;
  if (!ReadFileWhole(call.args[1], &command_bytes)) return Fail("reading the command line");
  std::wstring command = FromUtf8(command_bytes);

  OwnedHandle err(CreateInheritable(call.args[3], GENERIC_WRITE));
  if (!err) return Fail("creating the error file");
  // The child's standard output, and the launcher's end of a pipe.
  OwnedHandle out, pipe_read;
  HANDLE child_out = nullptr;
  if (how == L"file") {
    child_out = *out.receive() = CreateInheritable(out_path, GENERIC_WRITE);
  } else if (how == L"read-only") {
    // A file that the handle may read but not write: every write is refused.
    child_out = *out.receive() = CreateInheritable(out_path, GENERIC_READ);
  } else if (how == L"pipe" || how == L"broken-pipe") {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    if (!CreatePipe(pipe_read.receive(), out.receive(), &inherit, 0)) return Fail("CreatePipe");
    SetHandleInformation(pipe_read.get(), HANDLE_FLAG_INHERIT, 0);
    child_out = out.get();
    if (how == L"broken-pipe") pipe_read.reset();  // the reader is gone before the first write
  } else if (how == L"invalid") {
    child_out = INVALID_HANDLE_VALUE;
  } else if (how != L"null") {
    std::fprintf(stderr, "svctool: no launch mode %ls\n", how.c_str());
    return 2;
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = child_out;
  startup.hStdError = err.get();
  // The child and whatever it starts end with the launcher, however it ends:
  // a run that outlives the test's bound, which ends the launcher, keeps no
  // service busy for the cases after it.
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    return Fail("CreateJobObjectW");
  }
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &started)) {
    return Fail("CreateProcessW");
  }
  OwnedHandle process(started.hProcess), thread(started.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    TerminateProcess(process.get(), 1);
    return Fail("AssignProcessToJobObject");
  }
  ResumeThread(thread.get());
  // Only the child holds its handles now: a pipe ends when the child does.
  out.reset();
  err.reset();

  if (pipe_read) {
    OwnedHandle sink(CreateFileW(out_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    char chunk[4096];
    DWORD got = 0, put = 0;
    while (ReadFile(pipe_read.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) {
      WriteFile(sink.get(), chunk, got, &put, nullptr);
    }
  }
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  std::printf("exit=%lu\n", code);
  return 0;
}

struct Verb {
  const wchar_t* name;
  int arguments;
  bool needs_manager;
  int (*run)(const Call& call);
};

const Verb kVerbs[] = {
    {L"install", 2, true, Install},  {L"remove", 0, true, Remove},     {L"start", 0, true, Start},
    {L"query", 0, true, QueryVerb},  {L"wait", 2, true, WaitVerb},     {L"message", 1, false, Message},
    {L"launch", 4, false, Launch},   {L"disable", 0, true, Disable},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (const Verb& verb : kVerbs) {
    if (argc != verb.arguments + 2 || std::wcscmp(argv[1], verb.name) != 0) continue;
    OwnedService manager(verb.needs_manager ? OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) : nullptr);
    if (verb.needs_manager && !manager) return Fail("OpenSCManagerW");
    return verb.run(Call{manager.get(), argv + 2});
  }
  std::fprintf(stderr, "usage: svctool install EXE MODE | remove | start | disable | query | wait STATE SECONDS | message CODE | "
                       "launch HOW CMDFILE OUTFILE ERRFILE\n");
  return 2;
}
