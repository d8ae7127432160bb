#include "tool/service_restart.h"

#include <functional>

#include "runtime/console_writer.h"
#include "runtime/failures.h"
#include "runtime/process.h"
#include "test_support.h"

namespace {

const char kLine1[] = "Connecting to Service Control Manager ...";
const char kLine2[] = "Opening service Corvane Deployment Agent... ";

class ServiceRestartTest : public PlatformTest {
 protected:
  ServiceRestartTest() : PlatformTest(/*failure_handling=*/false) {}

  void SetUp() override {
    PlatformTest::SetUp();
    NewRun();
  }

  // A fresh fake and a fresh process for the run: for the test, and for
  // each row of a table.
  static void NewRun() {
    ResetFake();
    ManagerHandle = nullptr;
    ServiceHandle = nullptr;
    LastError = 0;
    ServiceStatus = {};
    ServiceArgs = nullptr;
    ConsoleFlag = false;
    PendingIoError = 0;
    if (FailureHandlingInPlace()) {
      RemoveFailureHandling();
    }
    Fake().messages[1722] = u"The RPC server is unavailable.\r\n";
    Fake().messages[1060] = u"The specified service does not exist as an installed service.\r\n";
    Fake().module_names[nullptr] = u"C:\\tools\\svcrestart.exe";
  }

  // Runs the program's entry to the end of the process; gives the exit code.
  static UINT Run() { return ExitCodeOf(ServiceRestart); }
  static std::string Output() { return Fake().WrittenTo(FakePlatform::kStdOutput); }
  static std::string ErrorOutput() { return Fake().WrittenTo(FakePlatform::kStdError); }
  static bool Called(const char* name) { return Fake().IndexOf(name) >= 0; }
};

struct RunCase {
  const char* name;
  std::u16string command_line;
  DWORD manager_error;
  DWORD service_error;
  BOOL stop_result;
  BOOL start_result;
  std::string output;
  std::vector<SC_HANDLE> closed;
};

TEST_F(ServiceRestartTest, EveryWayThroughTheRunEndsWithExitCodeZero) {
  const std::string connected = std::string(kLine1) + "True\r\n";
  const std::string opened = connected + kLine2 + "True\r\n";
  const RunCase cases[] = {
      {"everything succeeds", u"svcrestart.exe", 0, 0, 1, 1,
       opened + "Stopping Service... True\r\nStarting Service... True\r\n", {}},
      {"machine cannot be reached", u"svcrestart.exe far", 1722, 0, 1, 1,
       "Connecting to Service Control Manager far...failed with error 000006BA (The RPC server is "
       "unavailable)\r\n",
       {}},
      {"service does not exist", u"svcrestart.exe", 0, 1060, 1, 1,
       connected + kLine2 +
           "failed with error 00000424 (The specified service does not exist as an installed service)\r\n",
       {FakePlatform::kManager}},
      {"open fails with a code the system has no text for", u"svcrestart.exe", 0, 0xE0000001, 1, 1,
       connected + kLine2 + "failed with error E0000001 ()\r\n", {FakePlatform::kManager}},
      {"service not running", u"svcrestart.exe", 0, 0, 0, 1,
       opened + "Stopping Service... False\r\nStarting Service... True\r\n", {}},
      {"service still stopping", u"svcrestart.exe", 0, 0, 1, 0,
       opened + "Stopping Service... True\r\nStarting Service... False\r\n", {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewRun();
    Fake().command_line = c.command_line;
    Fake().manager_error = c.manager_error;
    Fake().service_error = c.service_error;
    Fake().stop_result = c.stop_result;
    Fake().start_result = c.start_result;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(Output(), c.output);
    EXPECT_EQ(ErrorOutput(), "");
    EXPECT_EQ(Fake().closed_service_handles, c.closed);
    EXPECT_EQ(Called("OpenServiceW"), c.manager_error == 0);
    EXPECT_EQ(Called("ControlService"), c.manager_error == 0 && c.service_error == 0);
    // The start is sent whatever the stop answered.
    EXPECT_EQ(Called("StartServiceW"), c.manager_error == 0 && c.service_error == 0);
  }
}

TEST_F(ServiceRestartTest, CallsTheManagerWithTheArgumentsItRelies) {
  EXPECT_EQ(Run(), 0u);
  // No name means an empty string, never a null pointer.
  EXPECT_FALSE(Fake().machine_name_null);
  EXPECT_EQ(Fake().machine_name, u"");
  EXPECT_TRUE(Fake().database_name_null);
  EXPECT_EQ(Fake().manager_access, 0xF003Fu);
  EXPECT_EQ(Fake().service_name, u"Corvane Deployment Agent");
  EXPECT_EQ(Fake().service_access, 0xF01FFu);
  EXPECT_EQ(Fake().stop_control, 1u);
  EXPECT_EQ(Fake().stop_status, &ServiceStatus);
  EXPECT_EQ(Fake().start_argument_count, 0u);
  EXPECT_EQ(Fake().start_arguments, &ServiceArgs);
  EXPECT_EQ(ServiceArgs, nullptr);
  EXPECT_TRUE(ConsoleFlag);
  EXPECT_EQ(Fake().IndexOf("ExitProcess"), static_cast<int>(Fake().calls.size()) - 1);
}

TEST_F(ServiceRestartTest, TheMachineNameComesFromTheCommandLineAsItIs) {
  Fake().command_line = u"\"C:\\My Tools\\svcrestart.exe\" \"\" \"build farm\"%s\u4E2D second";
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(Fake().machine_name, u"build farm%s\u4E2D");
  EXPECT_EQ(Output().rfind("Connecting to Service Control Manager build farm%s?...True\r\n", 0), 0u) << Output();
}

TEST_F(ServiceRestartTest, FailureLineCodeIsTheOneTheOpenLeft) {
  // ReportFailure reads the error before anything else can change it.
  Fake().service_error = 5;
  Fake().messages[5] = u"Access is denied.\r\n";
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(LastError, 5u);
  EXPECT_NE(Output().find("failed with error 00000005 (Access is denied)\r\n"), std::string::npos);
}

// What had reached standard output when each service call was made.
std::map<std::string, std::string> SnapshotAtServiceCalls() {
  auto seen = std::make_shared<std::map<std::string, std::string>>();
  Fake().on_service_call = [seen](const char* name) {
    (*seen)[name] = Fake().WrittenTo(FakePlatform::kStdOutput);
  };
  EXPECT_EQ(ExitCodeOf(ServiceRestart), 0u);
  return *seen;
}

TEST_F(ServiceRestartTest, OnAConsoleEachPromptIsOutBeforeItsCall) {
  OnConsole();
  std::map<std::string, std::string> seen = SnapshotAtServiceCalls();
  const std::string line1 = std::string(kLine1) + "True\r\n";
  const std::string line2 = std::string(kLine2) + "True\r\n";
  EXPECT_EQ(seen["OpenSCManagerW"], kLine1);
  EXPECT_EQ(seen["OpenServiceW"], line1 + kLine2);
  EXPECT_EQ(seen["ControlService"], line1 + line2 + "Stopping Service... ");
  EXPECT_EQ(seen["StartServiceW"], line1 + line2 + "Stopping Service... True\r\nStarting Service... ");
  // One write per prompt and one per line end.
  EXPECT_EQ(Fake().WriteSizes(FakePlatform::kStdOutput).size(), 8u);
}

TEST_F(ServiceRestartTest, OnAFileNothingIsWrittenBeforeTheBufferFillsOrTheRunEnds) {
  std::map<std::string, std::string> seen = SnapshotAtServiceCalls();
  const std::string all = Output();
  EXPECT_EQ(all.size(), 149u);
  EXPECT_EQ(seen["OpenSCManagerW"], "");
  EXPECT_EQ(seen["OpenServiceW"], "");
  EXPECT_EQ(seen["ControlService"], "");
  // The fourth prompt fills the buffer for the first time.
  EXPECT_EQ(seen["StartServiceW"], all.substr(0, 128));
  EXPECT_EQ(Fake().WriteSizes(FakePlatform::kStdOutput), (std::vector<std::size_t>{128, 21}));
}

struct WriteFailureCase {
  const char* name;
  bool console;
  std::deque<DWORD> write_results;
  DWORD service_error;
  std::string output;
  const char* last_call;  // the last service call that was made
};

TEST_F(ServiceRestartTest, AFailedWriteEndsTheRunWithTheCatchAllLine) {
  const WriteFailureCase cases[] = {
      {"first prompt on a console", true, {5}, 0, "EInOutError: File access denied\r\n", nullptr},
      {"second prompt on a console", true, {0, 0, 232}, 0,
       std::string(kLine1) + "True\r\nEInOutError: I/O error 232\r\n", "OpenSCManagerW"},
      // Past the stop request: the start is sent all the same.
      {"buffer full at the fourth prompt on a file", false, {109}, 0, "EInOutError: I/O error 109\r\n",
       "StartServiceW"},
      // The handles stay open when the failure line itself cannot be written.
      {"failure line of ReportFailure", true, {0, 0, 0, 5}, 1060,
       std::string(kLine1) + "True\r\n" + kLine2 + "EInOutError: File access denied\r\n", "OpenServiceW"},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewRun();
    if (c.console) OnConsole();
    Fake().write_results = c.write_results;
    Fake().service_error = c.service_error;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(Output(), c.output);
    EXPECT_EQ(ErrorOutput(), "");
    EXPECT_TRUE(Fake().closed_service_handles.empty());
    const char* const order[] = {"OpenSCManagerW", "OpenServiceW", "ControlService", "StartServiceW"};
    bool made = c.last_call != nullptr;
    for (const char* call : order) {
      EXPECT_EQ(Called(call), made) << call;
      if (c.last_call != nullptr && std::string(call) == c.last_call) made = false;
    }
  }
}

TEST_F(ServiceRestartTest, StorageRunningOutIsReportedByTheCatchAll) {
  Fake().on_service_call = [](const char* name) {
    if (std::string(name) == "ControlService") {
      // Only the next request (the outcome's text) fails: the catch-all's own
      // line can still be built.
      int next = Fake().allocations;
      Fake().fail_allocation = [next](int n) { return n == next; };
    }
  };
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(Output(), std::string(kLine1) + "True\r\n" + kLine2 +
                          "True\r\nStopping Service... EOutOfMemory: Out of memory\r\n");
  // Past the stop request: the start is sent all the same.
  EXPECT_TRUE(Called("StartServiceW"));
}

void RaiseAt(const char* call, const char16_t* message) {
  std::string name = call;
  auto previous = Fake().on_service_call;
  Fake().on_service_call = [name, message, previous](const char* called) {
    if (previous) previous(called);
    if (name == called) {
      const std::u16string text = message;
      RaiseFailure(new EConvertError(ToText(text)));
    }
  };
}

struct StartCase {
  const char* name;
  bool console;
  const char16_t* command_line;
  std::deque<DWORD> write_results;
  std::function<void()> arrange;
  std::string output;
  int stops;
  int starts;
};

TEST_F(ServiceRestartTest, OnceTheStopIsSentTheStartIsAlwaysSent) {
  const std::string opened = std::string(kLine1) + "True\r\n" + kLine2 + "True\r\n";
  const std::string stopping = opened + "Stopping Service... ";
  const std::string denied = "EInOutError: File access denied\r\n";
  const StartCase cases[] = {
      {"failure inside the stop request", false, u"svcrestart.exe", {},
       [] { RaiseAt("ControlService", u"in the stop"); }, stopping + "EConvertError: in the stop\r\n", 1, 1},
      {"write of the stop's outcome on a console", true, u"svcrestart.exe", {0, 0, 0, 0, 0, 5}, nullptr,
       stopping + denied, 1, 1},
      // 123 bytes by the end of the stop's outcome: the start prompt fills the buffer.
      {"write-out at 128 bytes on a file, no machine name", false, u"svcrestart.exe", {5}, nullptr, denied, 1,
       1},
      // With "srv01" the stop's outcome brings the buffer to exactly 128 bytes.
      {"write-out at 128 bytes on a file, short machine name", false, u"svcrestart.exe srv01", {5}, nullptr,
       denied, 1, 1},
      {"flush of the start prompt on a console", true, u"svcrestart.exe", {0, 0, 0, 0, 0, 0, 5}, nullptr,
       stopping + "True\r\n" + denied, 1, 1},
      {"storage running out while the start prompt is built", false, u"svcrestart.exe", {},
       [] {
         Fake().on_service_call = [](const char* called) {
           if (std::string(called) != "ControlService") return;
           // The outcome's text and its conversion come first.
           int prompt = Fake().allocations + 2;
           Fake().fail_allocation = [prompt](int n) { return n == prompt; };
         };
       },
       stopping + "True\r\nEOutOfMemory: Out of memory\r\n", 1, 1},
      {"the start fails too: the first failure is the one reported", false, u"svcrestart.exe", {},
       [] {
         RaiseAt("ControlService", u"in the stop");
         RaiseAt("StartServiceW", u"in the start");
       },
       stopping + "EConvertError: in the stop\r\n", 1, 1},
      // Guards: before the stop request nothing changes, nor in the start's own outcome.
      {"failure at the stop prompt", true, u"svcrestart.exe", {0, 0, 0, 0, 5}, nullptr, opened + denied, 0, 0},
      {"failure in the start's outcome", true, u"svcrestart.exe", {0, 0, 0, 0, 0, 0, 0, 5}, nullptr,
       stopping + "True\r\nStarting Service... " + denied, 1, 1},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewRun();
    if (c.console) OnConsole();
    Fake().command_line = c.command_line;
    Fake().write_results = c.write_results;
    if (c.arrange) c.arrange();
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(Output(), c.output);
    EXPECT_EQ(ErrorOutput(), "");
    EXPECT_EQ(CallCount("ControlService"), c.stops);
    EXPECT_EQ(CallCount("StartServiceW"), c.starts);
    if (c.starts > 0) {
      EXPECT_GT(Fake().IndexOf("StartServiceW"), Fake().IndexOf("ControlService"));
      if (Fake().start_arguments != nullptr) {
        EXPECT_EQ(Fake().start_argument_count, 0u);
        EXPECT_EQ(Fake().start_arguments, &ServiceArgs);
      }
    }
  }
}

// Refuses the next release after the named service call; with a failure
// raised there too, when asked.
void RefuseAReleaseAfter(const char* call, bool raise_too) {
  std::string name = call;
  Fake().on_service_call = [name, raise_too](const char* called) {
    if (name != called) return;
    int next = Fake().releases;
    Fake().refuse_release = [next](int n) { return n == next; };
    if (raise_too) RaiseFailure(new EConvertError(Text(WIDE("not reported"))));
  };
}

TEST_F(ServiceRestartTest, ARefusedReleaseIsReportedByTheCatchAll) {
  const std::string stopping = std::string(kLine1) + "True\r\n" + kLine2 + "True\r\nStopping Service... ";
  // The outcome's bytes are in the channel when the release of their
  // conversion is refused.
  RefuseAReleaseAfter("ControlService", false);
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(Output(), stopping + "TrueEInvalidPointer: Invalid pointer operation\r\n");

  // Refused while another failure travels: the refusal takes its place.
  NewRun();
  RefuseAReleaseAfter("ControlService", true);
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(Output(), stopping + "EInvalidPointer: Invalid pointer operation\r\n");
  EXPECT_EQ(ErrorOutput(), "");

  // The same, and the catch-all's line cannot be written: the failure of
  // that line is reported, not the replacement taken before it.
  NewRun();
  OnConsole();
  RefuseAReleaseAfter("ControlService", true);
  Fake().on_service_call = [after = Fake().on_service_call](const char* called) {
    if (std::string(called) == "ControlService") Fake().write_results = {5};
    after(called);
  };
  EXPECT_EQ(Run(), 1u);
  EXPECT_EQ(Output(), stopping);
  EXPECT_EQ(ErrorOutput().substr(0, 31), "Exception EInOutError in module") << ErrorOutput();
  EXPECT_NE(ErrorOutput().find(".\r\nFile access denied.\r\n\r\n"), std::string::npos) << ErrorOutput();
}

TEST_F(ServiceRestartTest, StorageThatCannotBeHadDuringStartUpEndsWithRunTimeError203) {
  // The two pre-made failures and their messages: four requests.
  for (int request = 0; request < 4; ++request) {
    SCOPED_TRACE(request);
    NewRun();
    Fake().fail_allocation = [request](int n) { return n == request; };
    EXPECT_EQ(Run(), 203u);
    EXPECT_EQ(Output().substr(0, 21), "Runtime error 203 at ");
    EXPECT_FALSE(Called("OpenSCManagerW"));
  }
}

// A class whose name alone fills the channel's buffer.
class ELongNamedFailure : public Exception {
 public:
  using Exception::Exception;
  const WCHAR* ClassName() const override {
    static const std::u16string name = u"E" + std::u16string(150, u'x');
    return name.c_str();
  }
};

TEST_F(ServiceRestartTest, TheCatchAllWritesItsLineInThreePieces) {
  Fake().on_service_call = [](const char* called) {
    if (std::string(called) == "OpenSCManagerW") {
      Fake().write_results = {5};
      RaiseFailure(new ELongNamedFailure(Text(WIDE("the message"))));
    }
  };
  // The write-out inside the class name fails and drops the rest of that
  // piece only: the separator and the message are still appended, and go
  // out before the last-resort report of the failed line.
  EXPECT_EQ(Run(), 1u);
  EXPECT_EQ(Output(), ": the message\r\n");
  EXPECT_NE(ErrorOutput().find("File access denied."), std::string::npos) << ErrorOutput();
}

TEST_F(ServiceRestartTest, NoUsableStandardOutputGivesTheReportOnStandardError) {
  struct Case {
    const char* name;
    HANDLE handle;
  };
  for (const Case& c : {Case{"invalid handle", INVALID_HANDLE_VALUE}, Case{"null handle", nullptr}}) {
    SCOPED_TRACE(c.name);
    NewRun();
    Fake().std_output_answers.assign(50, c.handle);
    EXPECT_EQ(Run(), 1u);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(Fake().WriteSizes(FakePlatform::kStdOutput).size(), 0u);
    // The failure of the catch-all's own line is the one reported.
    const std::string report = ErrorOutput();
    const std::string start = "Exception EInOutError in module svcrestart.exe at ";
    const std::string end = ".\r\nI/O error 105.\r\n\r\n";
    const std::size_t digits = 2 * sizeof(void*);
    ASSERT_EQ(report.size(), start.size() + digits + end.size()) << report;
    EXPECT_EQ(report.substr(0, start.size()), start);
    EXPECT_EQ(report.substr(start.size(), digits).find_first_not_of("0123456789ABCDEF"), std::string::npos)
        << report;
    EXPECT_EQ(report.substr(start.size() + digits), end);
    EXPECT_EQ(Fake().WriteSizes(FakePlatform::kStdError).back(), 2u);
  }
}

}  // namespace
