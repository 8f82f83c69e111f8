// Diagnostic switches from the environment. A variable counts as set when it
// exists and does not start with "0"; each is read once per process.
#pragma once

namespace vesk
{

/// True when `value` switches a diagnostic on (exists, not starting with '0').
/// Any thread; pure.
bool isDiagnosticValueOn(const char* value) noexcept;

/// "VESK_DEBUG_OVERRUNS": the "[OVERRUN blockMs=" lines on stderr.
bool debugOverrunsEnabled() noexcept;
/// "VESK_DEBUG_DUPLICATE": the "[DUPDBG srcBase=" log line.
bool debugDuplicateEnabled() noexcept;

/// The control profile from "VESK_CONTROL_PROFILE" (read anew on each call):
/// 1 for "smooth", 2 for "lowcpu"/"low_cpu" (any case), else 0.
int readControlProfile() noexcept;

/// Window-update limits of the LFO step for a profile: N = 2048, 1024 or 4096
/// frames. Any thread; pure.
int controlProfileFrames(int profile) noexcept;

} // namespace vesk
