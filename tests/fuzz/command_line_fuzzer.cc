// Takes arbitrary command lines apart and checks what must hold of every
// argument: no double quote belongs to it, and outside quoted stretches it
// holds no blank or control character.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_platform.h"
#include "runtime/process.h"
#include "runtime/start_up.h"
#include "tool/command_line.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResetFake();
  std::u16string line(size / 2, u'\0');
  std::memcpy(&line[0], data, line.size() * 2);
  line = line.substr(0, line.find(u'\0'));  // the system's string ends at its first zero
  Fake().command_line = line;
  bool has_quote = line.find(u'"') != std::u16string::npos;
  std::size_t total = 0;
  for (unsigned n = 0; n < 4; ++n) {
    Text argument = CommandLineArgument(n);
    total += argument.size();
    for (std::size_t i = 0; i < argument.size(); ++i) {
      if (argument[i] == u'"' || argument[i] == 0) std::abort();
      if (!has_quote && argument[i] <= u' ') std::abort();
    }
  }
  if (total > line.size()) std::abort();  // arguments never overlap
  return 0;
}
