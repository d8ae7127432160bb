// Storage for the C++ exceptions that carry failures, in place of the C++
// library's own: that one keeps an emergency pool behind thread locks, more
// than a program of one thread that throws one small struct needs.
//
// The C++ library's per-thread exception globals, too: the library keeps
// them in emulated thread-local storage, which asks malloc for them on a
// thread's first raise and calls abort() when it gets nothing; a raise for
// exhausted storage would then end the process (exit code 3) before the
// start request. The program runs its code on one thread only (another
// thread's fault never reaches the raise: faults_win.cc), so one static set
// serves, and a raise needs no storage but the reserve below.
//
// The C++ run-time keeps a header of its own just before each thrown object
// and expects it zeroed. The room kept for it is more than the header of
// either build; the header's layout is the C++ ABI's.
#include <unwind.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/platform.h"
#include "runtime/process.h"

namespace {

// The run-time's header, as the C++ ABI lays it out: a reference count, the
// exception's own fields, the unwinder's part. Only its size is used here.
struct RuntimeHeader {
  int reference_count;
  struct {
    void* type;
    void (*destructor)(void*);
    void (*unexpected_handler)();
    void (*terminate_handler)();
    void* next;
    int handler_count;
    int handler_switch_value;
    const unsigned char* action_record;
    const unsigned char* language_specific_data;
    void* catch_temp;
    void* adjusted_ptr;
    _Unwind_Exception unwind_header;
  } exception;
};

constexpr std::size_t kHeaderRoom = 256;
static_assert(sizeof(RuntimeHeader) <= kHeaderRoom, "the run-time's header must fit its room");

// When the heap has no room: exceptions in flight at once are the failure
// being raised, the one a handler holds, and one raised in a cleanup.
constexpr int kReserveSlots = 3;
constexpr std::size_t kReserveObjectSize = 2 * sizeof(void*);
alignas(16) unsigned char reserve[kReserveSlots][kHeaderRoom + kReserveObjectSize];
bool reserve_taken[kReserveSlots];

unsigned char* TakeReserve(std::size_t thrown_size) {
  if (thrown_size > kReserveObjectSize) {
    return nullptr;
  }
  for (int i = 0; i < kReserveSlots; ++i) {
    if (!reserve_taken[i]) {
      reserve_taken[i] = true;
      return reserve[i];
    }
  }
  return nullptr;
}

}  // namespace

extern "C" void* __cxa_allocate_exception(std::size_t thrown_size) noexcept {
  unsigned char* block = nullptr;
  if (thrown_size <= SIZE_MAX - kHeaderRoom) {
    block = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, kHeaderRoom + thrown_size));
  }
  if (block == nullptr) {
    block = TakeReserve(thrown_size);
  }
  if (block == nullptr) {
    RunError(kRunErrorOutOfMemory, __builtin_return_address(0));
  }
  std::memset(block, 0, kHeaderRoom);
  return block + kHeaderRoom;
}

extern "C" void __cxa_free_exception(void* thrown) noexcept {
  unsigned char* block = static_cast<unsigned char*>(thrown) - kHeaderRoom;
  for (int i = 0; i < kReserveSlots; ++i) {
    if (block == reserve[i]) {
      reserve_taken[i] = false;
      return;
    }
  }
  HeapFree(GetProcessHeap(), 0, block);
}

// The C++ ABI's per-thread exception globals: the exceptions caught and not
// yet finished, and the count of those thrown and not yet caught.
namespace {
struct ExceptionGlobals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};
ExceptionGlobals exception_globals;
}  // namespace

extern "C" void* __cxa_get_globals() noexcept { return &exception_globals; }
extern "C" void* __cxa_get_globals_fast() noexcept { return &exception_globals; }
