/*
 * Reads diagnostic switches and the control profile from environment variables. The two debug
 * switches are cached on their first call, while the profile is read again on every call and
 * mapped to a frame count by controlProfileFrames.
 */
#include "DebugFlags.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace vesk
{

bool isDiagnosticValueOn(const char* value) noexcept
{
    // Only the first character is checked, so "0" and "00" switch a diagnostic off and any other
    // existing value switches it on.
    return value != nullptr && value[0] != '0';
}

bool debugOverrunsEnabled() noexcept
{
    // The function-local static is initialised once, so later changes to the variable are not
    // seen.
    static const bool enabled = isDiagnosticValueOn(std::getenv("VESK_DEBUG_OVERRUNS"));
    return enabled;
}

bool debugDuplicateEnabled() noexcept
{
    static const bool enabled = isDiagnosticValueOn(std::getenv("VESK_DEBUG_DUPLICATE"));
    return enabled;
}

int readControlProfile() noexcept
{
    const char* raw = std::getenv("VESK_CONTROL_PROFILE");
    if (raw == nullptr)
        return 0;
    std::string value(raw);
    // The value is lowercased so that "LowCPU" matches. Each char goes through unsigned char
    // because std::tolower is undefined for negative values.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value == "smooth")
        return 1;
    if (value == "lowcpu" || value == "low_cpu")
        return 2;
    return 0;
}

int controlProfileFrames(int profile) noexcept
{
    switch (profile)
    {
    case 1:
        return 1024;
    case 2:
        return 4096;
    // Profile 0 and every unknown number fall here, giving 2048 frames.
    default:
        return 2048;
    }
}

} // namespace vesk
