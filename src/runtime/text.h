// Text: a counted sequence of UTF-16 code units, held in the program's own
// storage. It may be empty and may hold any code unit, "%" and line breaks
// included.
#pragma once

#include <string>

#include "platform.h"
#include "runtime/storage.h"

using Text = std::basic_string<WCHAR, std::char_traits<WCHAR>, StorageAllocator<WCHAR>>;
// Bytes in a code page, on their way to a handle.
using ByteText = std::basic_string<char, std::char_traits<char>, StorageAllocator<char>>;
