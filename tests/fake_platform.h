// A scriptable stand-in for the Windows operations the program calls. Tests
// set what it answers and read what it was asked; Fake() is fresh after
// ResetFake().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/platform.h"

// ExitProcess on the host: thrown so that a test can see the exit code.
struct FakeExit {
  UINT code;
};

struct FakeWrite {
  HANDLE handle;
  std::string bytes;
};

struct FakeRegion {
  std::uintptr_t base;
  std::size_t size;
  void* allocation_base;
  DWORD state;
};

inline HANDLE FakeHandle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

struct FakePlatform {
  static inline const HANDLE kStdOutput = FakeHandle(0x100);
  static inline const HANDLE kStdError = FakeHandle(0x200);
  static inline const SC_HANDLE kManager = reinterpret_cast<SC_HANDLE>(0x5C01);
  static inline const SC_HANDLE kService = reinterpret_cast<SC_HANDLE>(0x5C02);

  // --- what it answers ---
  std::u16string command_line = u"svcrestart.exe";
  // GetStdHandle(STD_OUTPUT_HANDLE): answers taken in turn; kStdOutput once they run out.
  std::deque<HANDLE> std_output_answers;
  // GetFileType: FILE_TYPE_DISK for a handle not listed; FILE_TYPE_UNKNOWN for a null one.
  std::map<HANDLE, DWORD> file_types;
  // WriteFile: one entry a call, 0 for success or the error it fails with; success once empty.
  std::deque<DWORD> write_results;
  UINT ansi_code_page = 1252;
  std::map<DWORD, std::u16string> messages;  // FormatMessageW's texts
  DWORD manager_error = 0;  // OpenSCManagerW fails with it when nonzero
  DWORD service_error = 0;  // OpenServiceW likewise
  BOOL stop_result = 1;
  BOOL start_result = 1;
  DWORD stop_error = 1062;
  DWORD start_error = 1056;
  // HeapAlloc fails when this answers true for the allocation's number (from 0).
  std::function<bool(int)> fail_allocation;
  // HeapFree answers 0 (the block is freed all the same) when this answers
  // true for the release's number (from 0).
  std::function<bool(int)> refuse_release;
  std::vector<FakeRegion> regions;  // VirtualQuery's committed regions
  std::map<HMODULE, std::u16string> module_names;  // nullptr: the program's own
  // Called in place of an SCM operation, to inject a failure in the middle of the run.
  std::function<void(const char*)> on_service_call;

  // --- what it was asked ---
  std::vector<std::string> calls;  // operation names in the order of the calls
  std::vector<FakeWrite> writes;
  std::vector<HANDLE> closed_handles;
  std::vector<SC_HANDLE> closed_service_handles;
  bool machine_name_null = false;
  std::u16string machine_name;
  bool database_name_null = false;
  DWORD manager_access = 0;
  std::u16string service_name;
  DWORD service_access = 0;
  DWORD stop_control = 0;
  const void* stop_status = nullptr;
  DWORD start_argument_count = 99;
  const void* start_arguments = nullptr;
  struct FormatMessageCall {
    DWORD flags, id, language, size;
    bool source_null, arguments_null;
  };
  std::vector<FormatMessageCall> format_message_calls;
  struct ConversionCall {
    UINT code_page;
    DWORD flags;
    std::u16string text;
    int byte_count;
    bool buffer_null, default_char_null, used_default_null;
  };
  std::vector<ConversionCall> conversions;
  int allocations = 0;
  int releases = 0;
  DWORD last_error = 0;

  // The bytes written to one handle, all calls joined.
  std::string WrittenTo(HANDLE handle) const;
  // The byte counts of the WriteFile calls on one handle.
  std::vector<std::size_t> WriteSizes(HANDLE handle) const;
  // Position of the first call of that name at or after from; -1 if none.
  int IndexOf(const std::string& name, int from = 0) const;
};

FakePlatform& Fake();
void ResetFake();
