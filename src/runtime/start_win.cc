// The program starts at main without the C run-time's start-up code.

// What that start-up would tell the C run-time DLL: this is a console
// program, so that its own last-ditch messages (an abort inside the C++
// library) go to standard error rather than into a message box.
extern "C" void __set_app_type(int type);

namespace {
constexpr int kConsoleProgram = 1;
__attribute__((constructor)) void MarkConsoleProgram() { __set_app_type(kConsoleProgram); }
}  // namespace

// The process ends through ExitProcess: nothing runs exit handlers. The
// tidy-ups that the constructors register for the end (the library's own)
// are not kept.
extern "C" int atexit(void (*)()) { return 0; }
