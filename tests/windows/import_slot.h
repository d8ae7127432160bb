// The name of the slot through which a program calls an imported function.
// A test object that defines the slot replaces the function for the whole
// program. On 32-bit Windows the names of WINAPI functions carry the bytes
// of their arguments, and C functions a leading underscore.
#pragma once

#if defined(_WIN64)
#define IMPORT_SLOT(name, argument_bytes) "__imp_" #name
#define CRT_IMPORT_SLOT(name) "__imp_" #name
#else
#define IMPORT_SLOT(name, argument_bytes) "__imp__" #name "@" #argument_bytes
#define CRT_IMPORT_SLOT(name) "__imp__" #name
#endif
