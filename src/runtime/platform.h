// The one place that knows where the Windows operations come from.
//
// On Windows this is <windows.h>. On the host build, where the unit tests run,
// it declares the few types and operations the program uses; the tests link a
// fake that implements them.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Text literals in the platform's UTF-16 character type.
#define WIDE(s) L"" s

// A routine of a loaded system DLL, looked up by name at run time, as the
// function it is; null when the DLL does not export it. Through a pointer to
// a function without parameters: the cast that GCC takes as deliberate.
template <typename Function>
Function SystemRoutine(const char* module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA(module), name)));
}

#else  // host

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define WIDE(s) u"" s
#define WINAPI

typedef char16_t WCHAR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef char CHAR;
typedef const char* LPCCH;
typedef char* LPSTR;
typedef std::uint32_t DWORD;
typedef std::uint32_t UINT;
typedef std::uintptr_t ULONG_PTR;
typedef std::size_t SIZE_T;
typedef int BOOL;
typedef BOOL* LPBOOL;
typedef void* HANDLE;
typedef HANDLE HMODULE;
typedef const void* LPCVOID;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef struct FakeScHandle* SC_HANDLE;
typedef struct FakeOverlapped* LPOVERLAPPED;

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef struct _MEMORY_BASIC_INFORMATION {
  LPVOID BaseAddress;
  LPVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  LPVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[15];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
#define CP_OEMCP 1
#define MEM_COMMIT 0x1000
#define MEM_FREE 0x10000
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_ALL_ACCESS 0xF01FF
#define SERVICE_CONTROL_STOP 0x00000001
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000

extern "C" {
// kernel32
LPWSTR GetCommandLineW();
DWORD GetLastError();
void SetLastError(DWORD code);
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                     LPWSTR buffer, DWORD size, va_list* arguments);
HANDLE GetStdHandle(DWORD std_handle);
DWORD GetFileType(HANDLE file);
BOOL CloseHandle(HANDLE object);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written,
               LPOVERLAPPED overlapped);
UINT GetACP();
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR bytes,
                        int byte_count, LPCCH default_char, LPBOOL used_default_char);
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
[[noreturn]] void ExitProcess(UINT exit_code);

// advapi32
SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access);
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL StartServiceW(SC_HANDLE service, DWORD argument_count, LPCWSTR* arguments);
BOOL CloseServiceHandle(SC_HANDLE object);
}

#endif
