// The file name of the module that holds a code address, as the failure
// report and the access-violation message show it.
#pragma once

#include <cstddef>

#include "runtime/platform.h"

struct ModuleName {
  static constexpr DWORD kArea = 261;

  WCHAR file_name[kArea];
  std::size_t length = 0;  // of the whole file name; 0 when none was found
  std::size_t start = 0;   // of the part after the last backslash

  const WCHAR* Name() const { return file_name + start; }
  std::size_t NameLength() const { return length - start; }
};

// The module whose committed region holds the address; gives its allocation
// base, or null (and no name) when there is none.
const void* FindModule(const void* address, ModuleName* module);
// The program's own module.
void FindProgramModule(ModuleName* module);
