// The service the system tests restart, registered as "Corvane Deployment
// Agent". Its first argument says how it behaves:
//   quick       stops at once
//   slow-stop   stays STOP_PENDING for a few seconds, then stops
//   slow-control  answers the stop control only once the file C:\answer-stop
//               is there (the test's sign that it has seen the caller's
//               prompt) and is stopped when it answers; after twenty
//               seconds without it, refuses the stop and runs on (under
//               Wine the caller's ControlService still says TRUE, and the
//               start that follows is refused)
//   hold-control  answers the stop control only once no svcrestart.exe is
//               left (a caller ended by a time bound): an event, not a
//               time, so that a slow machine sees the same; two minutes at
//               most, for a caller that is never ended
//   no-stop     accepts no stop control
// In every mode control 200 ends it at once, for the helper's clean-up.
//   no-restart  stops as slow-stop does, and on its stop points its own
//               binary path at a file that is not there, so that every
//               later start is refused (error 2), as a service whose
//               account's password expired refuses its start (1069)
//   fail-start  stops at once, and on its stop points its own binary path at
//               itself in the mode failing-start: every later start is
//               accepted, reports START_PENDING and a second and a half
//               later STOPPED with a service-specific exit code (1066, 42),
//               as an agent whose configuration is bad does
//   die-start   the same, in the mode dying-start: every later start reports
//               RUNNING and three seconds later STOPPED with the exit code
//               1067, as an agent that crashes once it is up does
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

namespace {

wchar_t kName[] = L"Corvane Deployment Agent";
constexpr DWORD kSlowMs = 4000;
// Below the SCM's wait for an answer: 30 s in the tests' prefixes, as on
// Windows (Wine's own is 10 s).
constexpr DWORD kAnswerStopMs = 20000;
constexpr wchar_t kAnswerStopFile[] = L"C:\\answer-stop";
constexpr DWORD kHoldMs = 120000;
constexpr DWORD kEndControl = 200;
constexpr DWORD kAnswerMs = 1000;
constexpr DWORD kFailingStartMs = 1500;
// Past a recipe's first look after the start, within its settle time.
constexpr DWORD kDyingStartMs = 3000;
constexpr DWORD kServiceSpecificCode = 42;

enum class Mode { kQuick, kSlowStop, kSlowControl, kHoldControl, kNoStop, kNoRestart, kFailStart, kDieStart,
                  kFailingStart, kDyingStart };

Mode mode = Mode::kQuick;
SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_event = nullptr;
// Set by the end control, which reports no STOPPED of its own.
volatile bool ended = false;

void Report(DWORD state, DWORD wait_hint = 0, DWORD exit_code = NO_ERROR, DWORD specific_code = 0) {
  static DWORD check_point = 1;
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      (state == SERVICE_RUNNING && mode != Mode::kNoStop) ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = specific_code;
  status.dwWaitHint = wait_hint;
  status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : check_point++;
  SetServiceStatus(status_handle, &status);
}

// The modes whose answer to the stop control comes with the service stopped;
// the others answer STOP_PENDING and stop later.
bool StoppedBeforeAnswer() {
  return mode == Mode::kQuick || mode == Mode::kSlowControl || mode == Mode::kFailStart || mode == Mode::kDieStart;
}

bool CallerLeft() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  bool left = true;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"svcrestart.exe") == 0) left = false;
  }
  CloseHandle(snapshot);
  return left;
}

bool AnswerStopFileThere() { return GetFileAttributesW(kAnswerStopFile) != INVALID_FILE_ATTRIBUTES; }

// Looks every 100 ms until done, for most_ms at most; whether it is done.
bool HoldUntil(bool (*done)(), DWORD most_ms) {
  for (DWORD held = 0; !done(); held += 100) {
    if (held >= most_ms) return false;
    Sleep(100);
  }
  return true;
}

// The binary path of every later start.
void PointBinaryPath(const wchar_t* path) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return;
  SC_HANDLE self = OpenServiceW(manager, kName, SERVICE_CHANGE_CONFIG);
  if (self != nullptr) {
    ChangeServiceConfigW(self, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, path, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
    CloseServiceHandle(self);
  }
  CloseServiceHandle(manager);
}

// This binary in the mode given.
void PointBinaryPathAtSelf(const wchar_t* later_mode) {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return;
  wchar_t path[MAX_PATH + 32];
  swprintf(path, MAX_PATH + 32, L"\"%ls\" %ls", self, later_mode);
  PointBinaryPath(path);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  if (control == kEndControl) {
    ended = true;
    Report(SERVICE_STOP_PENDING, 2000);
    SetEvent(stop_event);
    return NO_ERROR;
  }
  if (control != SERVICE_CONTROL_STOP) {
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (mode == Mode::kNoStop) {
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (mode == Mode::kNoRestart) {
    PointBinaryPath(L"C:\\missing\\agent.exe");
  }
  if (mode == Mode::kFailStart) {
    PointBinaryPathAtSelf(L"failing-start");
  }
  if (mode == Mode::kDieStart) {
    PointBinaryPathAtSelf(L"dying-start");
  }
  // The caller's ControlService waits for the answer until an event, not a
  // time, so that a slow machine sees the same: the test's sign, or the
  // caller's end.
  if (mode == Mode::kSlowControl && !HoldUntil(AnswerStopFileThere, kAnswerStopMs)) {
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  if (mode == Mode::kHoldControl) {
    HoldUntil(CallerLeft, kHoldMs);
  }
  if (StoppedBeforeAnswer()) {
    // Stopped before the answer: a start sent right after the stop finds the
    // service stopped, however late the main thread wakes.
    Report(SERVICE_STOPPED);
  } else {
    Report(SERVICE_STOP_PENDING, kSlowMs + 2000);
  }
  SetEvent(stop_event);
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  status_handle = RegisterServiceCtrlHandlerExW(kName, Handler, nullptr);
  if (status_handle == nullptr) {
    return;
  }
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_START_PENDING, 3000);
  if (mode == Mode::kFailingStart) {
    Sleep(kFailingStartMs);
    Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, kServiceSpecificCode);
    return;
  }
  Report(SERVICE_RUNNING);
  if (mode == Mode::kDyingStart) {
    // Ended by the end control, or dead by itself.
    if (WaitForSingleObject(stop_event, kDyingStartMs) == WAIT_TIMEOUT) {
      Report(SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED);
      return;
    }
  }
  WaitForSingleObject(stop_event, INFINITE);
  if (mode == Mode::kSlowStop || mode == Mode::kNoRestart) {
    Sleep(kSlowMs);
  }
  if (ended || !StoppedBeforeAnswer()) {
    Report(SERVICE_STOPPED);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1) {
    if (wcscmp(argv[1], L"slow-stop") == 0) mode = Mode::kSlowStop;
    if (wcscmp(argv[1], L"slow-control") == 0) mode = Mode::kSlowControl;
    if (wcscmp(argv[1], L"hold-control") == 0) mode = Mode::kHoldControl;
    if (wcscmp(argv[1], L"no-stop") == 0) mode = Mode::kNoStop;
    if (wcscmp(argv[1], L"no-restart") == 0) mode = Mode::kNoRestart;
    if (wcscmp(argv[1], L"fail-start") == 0) mode = Mode::kFailStart;
    if (wcscmp(argv[1], L"die-start") == 0) mode = Mode::kDieStart;
    if (wcscmp(argv[1], L"failing-start") == 0) mode = Mode::kFailingStart;
    if (wcscmp(argv[1], L"dying-start") == 0) mode = Mode::kDyingStart;
  }
  SERVICE_TABLE_ENTRYW table[] = {{kName, ServiceMain}, {nullptr, nullptr}};
  BOOL dispatched = StartServiceCtrlDispatcherW(table);
  // The dispatcher returns once the service is stopped, which in the modes
  // stopped before their answer is before the answer has gone out:
  // the process stays a moment, so that the caller's ControlService gets it.
  // A start that fails, or a service that dies, answered no control: it
  // goes at once, as such a service's process does.
  if (mode != Mode::kFailingStart && (mode != Mode::kDyingStart || ended)) {
    Sleep(kAnswerMs);
  }
  return dispatched ? 0 : 1;
}
