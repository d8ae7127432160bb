/*
 * Names the module that holds an address: the allocation base of a loaded image is also its module
 * handle, so VirtualQuery's answer serves GetModuleFileNameW.
 */
#include "runtime/module_name.h"

namespace {

void TakeFileName(HMODULE handle, ModuleName* module) {
  DWORD length = GetModuleFileNameW(handle, module->file_name, ModuleName::kArea);
  // A name that fills the whole area has been cut; it keeps 260 characters.
  module->length = length < ModuleName::kArea ? length : ModuleName::kArea - 1;
  module->start = 0;
  // For "C:\a\b.exe" start ends at 5 and length is 10, so the name shown is "b.exe".
  for (std::size_t i = 0; i < module->length; ++i) {
    if (module->file_name[i] == '\\') {
      module->start = i + 1;
    }
  }
}

}  // namespace

const void* FindModule(const void* address, ModuleName* module) {
  MEMORY_BASIC_INFORMATION region = {};
  module->length = module->start = 0;
  if (VirtualQuery(address, &region, sizeof(region)) == 0 || region.State != MEM_COMMIT) {
    return nullptr;
  }
  TakeFileName(static_cast<HMODULE>(region.AllocationBase), module);
  // Committed memory that is no module, such as heap, has no file name and gives null.
  return module->length != 0 ? region.AllocationBase : nullptr;
}

void FindProgramModule(ModuleName* module) { TakeFileName(nullptr, module); }
