/*
 * Asks Windows for the module that contains an address and pins it, so that the module stays
 * loaded until the process ends.
 */
#include "ModulePin.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace vesk
{

bool pinModuleContaining(const void* address) noexcept
{
    HMODULE module = nullptr;
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                static_cast<LPCWSTR>(address), &module) != 0;
}

} // namespace vesk
