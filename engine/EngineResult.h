// EngineResult: a status plus the value an engine operation reads or creates.
// The value is meaningful only when the status is "ok", except where an
// operation documents its failure value.
#pragma once

#include "EngineStatus.h"

namespace vesk
{

template <typename T> struct EngineResult
{
    EngineStatus status = EngineStatus::ok;
    T value{};

    /// True when the status is "ok". Any thread.
    bool ok() const noexcept { return status == EngineStatus::ok; }
};

} // namespace vesk
