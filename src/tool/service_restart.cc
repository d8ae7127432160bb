#include "tool/service_restart.h"

#include "runtime/console_writer.h"
#include "runtime/failures.h"
#include "runtime/faults.h"
#include "runtime/format.h"
#include "runtime/last_resort.h"
#include "runtime/process.h"
#include "runtime/start_up.h"
#include "tool/command_line.h"
#include "tool/report_format.h"

SC_HANDLE ManagerHandle = nullptr;
SC_HANDLE ServiceHandle = nullptr;
std::uint32_t LastError = 0;
SERVICE_STATUS ServiceStatus = {};
LPCWSTR ServiceArgs = nullptr;

namespace {

const WCHAR kServiceName[] = WIDE("Corvane Deployment Agent");

void WriteFailureLine() {
  Text system_text = SystemErrorText(LastError);
  StandardOutput().WriteText(
      FormatText(WIDE("failed with error %.8x (%s)"), {FormatArg::Number(LastError), system_text}));
  StandardOutput().EndLine();
  CheckIoError();
}

void WritePrompt(const Text& prompt) {
  StandardOutput().WriteText(prompt);
  // On a console the prompt stands on screen while the call that follows blocks.
  StandardOutput().FlushOutput();
  CheckIoError();
}

void WriteOutcome(const Text& outcome) {
  StandardOutput().WriteText(outcome);
  StandardOutput().EndLine();
  CheckIoError();
}

// Once the stop request has been sent, the start request is always sent,
// even when the report cannot be written: a failure on its way to the
// catch-all between the two requests sends the run's start request first.
// That start writes nothing, and a failure of its own is dropped, so that
// the first failure is the one reported.
void StartAfterFailure() {
  try {
    StartServiceW(ServiceHandle, 0, &ServiceArgs);
  } catch (const RaisedFailure& raised) {
    HandledFailure dropped(raised.failure);
  }
}

void RestartSteps() {
  const Text service_name(kServiceName);
  Text machine_name = CommandLineArgument(1);

  WritePrompt(FormatText(WIDE("Connecting to Service Control Manager %s..."), {machine_name}));
  // An empty name, never a null pointer, means the local machine.
  ManagerHandle = OpenSCManagerW(machine_name.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
  LastError = GetLastError();
  if (ManagerHandle == nullptr) {
    WriteFailureLine();
    return;
  }
  WriteOutcome(Text(WIDE("True")));

  WritePrompt(FormatText(WIDE("Opening service %s... "), {service_name}));
  ServiceHandle = OpenServiceW(ManagerHandle, kServiceName, SERVICE_ALL_ACCESS);
  if (ServiceHandle == nullptr) {
    // Nothing may come between the failed open and this: it reads the open's error.
    ReportFailure();
    return;
  }
  WriteOutcome(Text(WIDE("True")));

  WritePrompt(Text(WIDE("Stopping Service... ")));
  // From the stop request to the start request, another thread's fault does
  // not end the process.
  OtherThreadsFaultsHeld until_started;
  try {
    BOOL stopped = ControlService(ServiceHandle, SERVICE_CONTROL_STOP, &ServiceStatus);
    WriteOutcome(BooleanWord(stopped != 0));

    // The start follows at once: no waiting for the stop, no polling, no retry.
    WritePrompt(Text(WIDE("Starting Service... ")));
  } catch (const RaisedFailure&) {
    StartAfterFailure();
    throw;
  }
  BOOL started = StartServiceW(ServiceHandle, 0, &ServiceArgs);
  WriteOutcome(BooleanWord(started != 0));
}

}  // namespace

void ReportFailure() {
  LastError = GetLastError();
  WriteFailureLine();
  if (ServiceHandle != nullptr) {
    CloseServiceHandle(ServiceHandle);
  }
  if (ManagerHandle != nullptr) {
    CloseServiceHandle(ManagerHandle);
  }
}

void ServiceRestart() {
  ConsoleFlag = true;
  RunWithLastResort([] {
    StartUp();
    try {
      RestartSteps();
    } catch (const RaisedFailure& raised) {
      Exception* failure = TakeFailure(raised);
      HandledFailure handled(failure);
      // One output statement: a failed piece does not stop the others.
      FailureDescription line = DescribeFailure(*failure);
      StandardOutput().WriteText(line.class_name);
      StandardOutput().WriteText(line.separator);
      StandardOutput().WriteText(line.message);
      StandardOutput().EndLine();
      CheckIoError();
    }
  });
  EndProcess(0);
}
