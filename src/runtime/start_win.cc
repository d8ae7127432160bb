// The program starts at main without the C run-time's start-up, and ends
// through ExitProcess: nothing runs exit handlers. The tidy-ups that the
// constructors register for the end (the library's own) are not kept.
extern "C" int atexit(void (*)()) { return 0; }
