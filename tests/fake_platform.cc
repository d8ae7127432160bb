/*
 * Answers Windows calls from one replaceable FakePlatform record, so code under test runs on the
 * host. A test scripts the record through Fake(), runs the code, then reads back what the calls
 * left there. Apart from the heap and last-error functions, the operations add their name to calls
 * first, so the order of work can be checked even when a call fails. Failures that carry an error
 * code store it in last_error, where GetLastError finds it. ResetFake() swaps the whole record,
 * which drops the script, the logs and the counters together.
 */
#include "fake_platform.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<FakePlatform> fake = std::make_unique<FakePlatform>();
// Kept outside the record so that the pointer GetCommandLineW returns outlives ResetFake(). The
// next GetCommandLineW call overwrites it.
std::u16string command_line_copy;

// A small single-byte code page: ASCII and Latin-1 as themselves, a best-fit
// letter for U+0100, "?" (the default character) for everything else.
char ToCodePage(char16_t unit) {
  // The units 0x80 to 0x9F fall through to "?", while 0xE9 comes out as the byte 0xE9. Each unit
  // gives exactly one byte, and WideCharToMultiByte relies on that for its sizes.
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
    return static_cast<char>(unit);
  }
  if (unit == 0x0100) {
    return 'A';
  }
  return '?';
}

}  // namespace

FakePlatform& Fake() { return *fake; }
// The old record is destroyed here, so a reference taken from Fake() before this call must not be
// used after it.
void ResetFake() { fake = std::make_unique<FakePlatform>(); }

std::string FakePlatform::WrittenTo(HANDLE handle) const {
  std::string all;
  for (const FakeWrite& w : writes) {
    if (w.handle == handle) {
      all += w.bytes;
    }
  }
  return all;
}

std::vector<std::size_t> FakePlatform::WriteSizes(HANDLE handle) const {
  std::vector<std::size_t> sizes;
  for (const FakeWrite& w : writes) {
    if (w.handle == handle) {
      sizes.push_back(w.bytes.size());
    }
  }
  return sizes;
}

int FakePlatform::IndexOf(const std::string& name, int from) const {
  // The search includes from itself: to find the next call of the same name, pass the previous
  // result plus one. A from past the end gives -1; a negative one is not allowed, as it would
  // index before the vector.
  for (int i = from; i < static_cast<int>(calls.size()); ++i) {
    if (calls[i] == name) {
      return i;
    }
  }
  return -1;
}

extern "C" {

LPWSTR GetCommandLineW() {
  fake->calls.push_back("GetCommandLineW");
  // The caller gets a writable copy, so changing it in place leaves the scripted command line as
  // the test set it.
  command_line_copy = fake->command_line;
  return command_line_copy.data();
}

DWORD GetLastError() { return fake->last_error; }
void SetLastError(DWORD code) { fake->last_error = code; }

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPWSTR buffer,
                     DWORD size, va_list* arguments) {
  fake->calls.push_back("FormatMessageW");
  // Logged before the lookup, so a request that finds no message is recorded too.
  fake->format_message_calls.push_back(
      {flags, message_id, language_id, size, source == nullptr, arguments == nullptr});
  auto found = fake->messages.find(message_id);
  // A zero size has to be caught here, because size - 1 below is unsigned and would wrap to a huge
  // count.
  if (found == fake->messages.end() || size == 0) {
    fake->last_error = 317;  // ERROR_MR_MID_NOT_FOUND
    return 0;
  }
  // One unit is held back for the closing zero: with a size of 256, a text of 300 units is cut to
  // 255, and the 255 returned does not count the zero.
  std::size_t count = std::min<std::size_t>(found->second.size(), size - 1);
  std::memcpy(buffer, found->second.data(), count * sizeof(char16_t));
  buffer[count] = 0;
  return static_cast<DWORD>(count);
}

HANDLE GetStdHandle(DWORD std_handle) {
  fake->calls.push_back("GetStdHandle");
  if (std_handle == STD_ERROR_HANDLE) {
    return FakePlatform::kStdError;
  }
  // Anything but STD_ERROR_HANDLE takes its answer from this queue. A queued null handle is handed
  // out like any other.
  if (!fake->std_output_answers.empty()) {
    HANDLE answer = fake->std_output_answers.front();
    fake->std_output_answers.pop_front();
    return answer;
  }
  return FakePlatform::kStdOutput;
}

DWORD GetFileType(HANDLE file) {
  fake->calls.push_back("GetFileType");
  auto found = fake->file_types.find(file);
  if (found != fake->file_types.end()) {
    return found->second;
  }
  return file == nullptr ? FILE_TYPE_UNKNOWN : FILE_TYPE_DISK;
}

BOOL CloseHandle(HANDLE object) {
  fake->calls.push_back("CloseHandle");
  fake->closed_handles.push_back(object);
  return object != nullptr;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED overlapped) {
  fake->calls.push_back("WriteFile");
  if (overlapped != nullptr || bytes_written == nullptr) {
    std::abort();  // the program never asks for either
  }
  DWORD result = 0;
  // One queue serves all handles, so entries go by call order and not by stream: {0, 5} lets the
  // first write succeed and fails the second with error 5, wherever they go.
  if (!fake->write_results.empty()) {
    result = fake->write_results.front();
    fake->write_results.pop_front();
  }
  if (result != 0) {
    fake->last_error = result;
    *bytes_written = 0;
    return 0;
  }
  // The bytes are copied, since the caller may reuse its buffer. Failed writes returned above, so
  // writes holds just what was delivered; a successful write of zero bytes still leaves an entry.
  fake->writes.push_back({file, std::string(static_cast<const char*>(buffer), bytes_to_write)});
  *bytes_written = bytes_to_write;
  return 1;
}

UINT GetACP() {
  fake->calls.push_back("GetACP");
  return fake->ansi_code_page;
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR bytes,
                        int byte_count, LPCCH default_char, LPBOOL used_default_char) {
  fake->calls.push_back("WideCharToMultiByte");
  // A sizing call and the conversion after it each leave an entry. The wide_count must be a real
  // length: -1 for zero-terminated text would become an enormous size here.
  fake->conversions.push_back({code_page, flags, std::u16string(wide, wide_count), byte_count,
                               bytes == nullptr, default_char == nullptr, used_default_char == nullptr});
  // A null buffer asks for the size needed. This has to come before the space check, which would
  // otherwise turn a sizing call with a byte_count of 0 into a failure.
  if (bytes == nullptr) {
    return wide_count;
  }
  if (byte_count < wide_count) {
    return 0;
  }
  for (int i = 0; i < wide_count; ++i) {
    bytes[i] = ToCodePage(wide[i]);
  }
  return wide_count;
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
  fake->calls.push_back("VirtualQuery");
  // Clears length bytes, so the caller's buffer must be at least that big. Fields not set below
  // stay zero.
  std::memset(buffer, 0, length);
  auto where = reinterpret_cast<std::uintptr_t>(address);
  for (const FakeRegion& r : fake->regions) {
    // The end is exclusive: base 0x401000 with size 0x8000 covers 0x401000 to 0x408FFF. Where
    // regions overlap, the first in the list wins.
    if (where >= r.base && where < r.base + r.size) {
      buffer->BaseAddress = reinterpret_cast<void*>(r.base);
      buffer->AllocationBase = r.allocation_base;
      buffer->RegionSize = r.size;
      buffer->State = r.state;
      return length;
    }
  }
  // An unlisted address is still a successful query. Callers must look at State, not at the
  // returned length, to tell that nothing is there.
  buffer->State = MEM_FREE;
  return length;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  fake->calls.push_back("GetModuleFileNameW");
  auto found = fake->module_names.find(module);
  if (found == fake->module_names.end() || size == 0) {
    return 0;
  }
  // As on Windows: a name that does not fit is cut and still terminated.
  std::size_t count = std::min<std::size_t>(found->second.size(), size - 1);
  std::memcpy(file_name, found->second.data(), count * sizeof(char16_t));
  file_name[count] = 0;
  // The result equals size just when the name was cut: a name of 20 units with size 10 stores 9
  // units and a zero and returns 10, while a name of 9 units fits and returns 9.
  return static_cast<DWORD>(found->second.size() >= size ? size : count);
}

HANDLE GetProcessHeap() { return FakeHandle(0x4EA9); }

LPVOID HeapAlloc(HANDLE, DWORD, SIZE_T bytes) {
  // Counted before the test's function is asked, so a refused allocation uses up a number as well.
  int number = fake->allocations++;
  if (fake->fail_allocation && fake->fail_allocation(number)) {
    return nullptr;
  }
  return std::malloc(bytes);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID memory) {
  int number = fake->releases++;
  // The block is freed even when the answer below is 0, so a scripted refusal does not leak memory
  // in the test.
  std::free(memory);
  return fake->refuse_release && fake->refuse_release(number) ? 0 : 1;
}

void ExitProcess(UINT exit_code) {
  fake->calls.push_back("ExitProcess");
  // Throwing keeps the rule that ExitProcess does not return: the caller's following statements
  // are skipped. A noexcept function between here and the test would end the test process instead.
  throw FakeExit{exit_code};
}

SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access) {
  fake->calls.push_back("OpenSCManagerW");
  // The hook runs before the arguments are recorded and before the error is checked. It may set
  // manager_error for this very call, or throw, and then only the name has been logged.
  if (fake->on_service_call) fake->on_service_call("OpenSCManagerW");
  fake->machine_name_null = machine_name == nullptr;
  // A null name is stored as an empty string; machine_name_null tells the two apart.
  fake->machine_name = machine_name != nullptr ? machine_name : u"";
  fake->database_name_null = database_name == nullptr;
  fake->manager_access = desired_access;
  if (fake->manager_error != 0) {
    fake->last_error = fake->manager_error;
    return nullptr;
  }
  return FakePlatform::kManager;
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access) {
  fake->calls.push_back("OpenServiceW");
  if (fake->on_service_call) fake->on_service_call("OpenServiceW");
  // Passing on any handle but the one OpenSCManagerW gave stops the test program at once.
  if (manager != FakePlatform::kManager) {
    std::abort();
  }
  fake->service_name = service_name;
  fake->service_access = desired_access;
  if (fake->service_error != 0) {
    fake->last_error = fake->service_error;
    return nullptr;
  }
  return FakePlatform::kService;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  fake->calls.push_back("ControlService");
  if (fake->on_service_call) fake->on_service_call("ControlService");
  if (service != FakePlatform::kService) {
    std::abort();
  }
  fake->stop_control = control;
  // Just the address is kept for comparison. The status block is not filled in, so the caller
  // finds in it what it put there.
  fake->stop_status = status;
  if (!fake->stop_result) {
    fake->last_error = fake->stop_error;
  }
  return fake->stop_result;
}

BOOL StartServiceW(SC_HANDLE service, DWORD argument_count, LPCWSTR* arguments) {
  fake->calls.push_back("StartServiceW");
  if (fake->on_service_call) fake->on_service_call("StartServiceW");
  if (service != FakePlatform::kService) {
    std::abort();
  }
  fake->start_argument_count = argument_count;
  fake->start_arguments = arguments;
  if (!fake->start_result) {
    fake->last_error = fake->start_error;
  }
  return fake->start_result;
}

BOOL CloseServiceHandle(SC_HANDLE object) {
  fake->calls.push_back("CloseServiceHandle");
  fake->closed_service_handles.push_back(object);
  return 1;
}

}  // extern "C"
