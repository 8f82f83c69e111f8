// The 43 host parameters: one automatable float per per-loop ParamIndex,
// standing for whichever loop is active. The table fixes IDs, names, ranges,
// steps, defaults and the host index <-> ParamIndex mapping.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace vesk
{

inline constexpr int hostParameterCount = 43;
/// Version hint of every parameter ID.
inline constexpr int hostParameterVersionHint = 1;

struct HostParameterSpec
{
    std::string id;     ///< parameter ID, e.g. "loop_pan"
    std::string name;   ///< name hosts show, e.g. "Pan"
    float min = 0.0f;
    float max = 1.0f;
    float step = 0.0f;  ///< interval of the linear range
    float defaultValue = 0.0f; ///< may lie below `min` ("loop_post_hpf_hz"): the host sees the minimum
    int paramIndex = 0; ///< ParamIndex the parameter writes
};

/// The parameters in host order (index 0..42). Any thread; built once.
const std::array<HostParameterSpec, hostParameterCount>& hostParameterSpecs();

/// ParamIndex of a host index; none above 42. Any thread; pure.
std::optional<int> hostIndexToParamIndex(int hostIndex) noexcept;

/// Host index of a ParamIndex; none for 43..58 and out-of-range indices.
/// Any thread; pure.
std::optional<int> paramIndexToHostIndex(int paramIndex) noexcept;

/// Host index of "loop_bass_freq", whose value is a MIDI note, not Hz.
inline constexpr int hostIndexBassFreq = 10;

} // namespace vesk
