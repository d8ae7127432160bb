// Test-only: a function of the program that recurses without bound until
// the stack overflows, with a frame of its own of 256 bytes each time and
// work after the call (no tail call). Each frame holds a Local (one with a
// cleanup, say), and hands its frame to Note first (to note how deep the
// recursion came).
#pragma once

#pragma GCC diagnostic ignored "-Winfinite-recursion"

struct NoLocal {};
inline void NoNote(volatile char*) {}

template <class Local = NoLocal, void (*Note)(volatile char*) = NoNote>
__attribute__((noinline)) int Deeper(volatile int depth) {
  [[maybe_unused]] Local local;
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  Note(frame);
  return Deeper<Local, Note>(depth + 1) + frame[0];
}
