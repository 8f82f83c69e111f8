// ModulePin: keeps the shared library (plug-in bundle) that holds a piece of
// code loaded until the process ends. A runtime worker that had to be left
// running after a stop (a script blocked where no interrupt reaches) still
// executes this library's code when it wakes; a host that unloads the
// plug-in meanwhile would pull that code from under it.
#pragma once

namespace vesk
{

/// Pins the module containing `address` (any function or object of it);
/// true when it is pinned (or is the program itself). Any thread.
bool pinModuleContaining(const void* address) noexcept;

} // namespace vesk
