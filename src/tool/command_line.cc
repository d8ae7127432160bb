#include "tool/command_line.h"

#include "runtime/platform.h"

namespace {

// Takes one argument starting at p and leaves p just behind it.
Text TakeArgument(const WCHAR*& p) {
  for (;;) {
    if (*p >= 1 && *p <= ' ') {
      ++p;
    } else if (p[0] == '"' && p[1] == '"') {
      // An empty pair of quotes never makes an argument of its own.
      p += 2;
    } else {
      break;
    }
  }
  Text argument;
  while (*p > ' ') {
    if (*p == '"') {
      ++p;
      while (*p != 0 && *p != '"') {
        argument.push_back(*p++);
      }
      if (*p == '"') {
        ++p;
      }
    } else {
      argument.push_back(*p++);
    }
  }
  return argument;
}

}  // namespace

Text CommandLineArgument(unsigned n) {
  const WCHAR* p = GetCommandLineW();
  for (unsigned i = 0;; ++i) {
    Text argument = TakeArgument(p);
    if (i == n) {
      return argument;
    }
    if (argument.empty()) {
      return Text();
    }
  }
}
