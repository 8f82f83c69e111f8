#include "ModulePin.h"

#include <dlfcn.h>

namespace vesk
{

bool pinModuleContaining(const void* address) noexcept
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return false;
    // Reopening an already loaded library with RTLD_NODELETE marks it never
    // to be unloaded; the extra reference is never dropped either.
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

} // namespace vesk
