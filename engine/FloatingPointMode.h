// FloatingPointMode: flush-to-zero and denormals-are-zero for the duration of
// a scope, the caller's mode restored afterwards. Subnormal numbers are
// hundreds of times slower than normal ones on x86; a decaying filter or tail
// produces them by the million. With both flags set they become zero, so no
// stage of the engine needs a per-sample guard of its own.
//
// x86-64 (and x86 with SSE): the MXCSR register's FTZ and DAZ bits. Other
// processors: the scope does nothing (ARM's FPCR flush mode may follow when
// the plug-in is built there).
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <pmmintrin.h>
#include <xmmintrin.h>
#define VESK_HAS_MXCSR 1
#else
#define VESK_HAS_MXCSR 0
#endif

namespace vesk
{

/// Sets flush-to-zero and denormals-are-zero on construction and restores
/// the previous mode on destruction. Construct and destroy it on the same
/// thread. Any thread; never allocates, locks or makes a system call.
class ScopedFlushDenormals final
{
public:
    ScopedFlushDenormals() noexcept : saved(currentMode()) { setMode(saved | flushBits); }
    ~ScopedFlushDenormals() { setMode(saved); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

    /// True where the processor has a flush mode this scope controls.
    static constexpr bool supported() noexcept { return VESK_HAS_MXCSR != 0; }

    /// The calling thread's floating-point control word (0 where unsupported).
    static std::uint32_t currentMode() noexcept
    {
#if VESK_HAS_MXCSR
        return _mm_getcsr();
#else
        return 0;
#endif
    }

    /// Replaces the calling thread's control word (no-op where unsupported).
    static void setMode(std::uint32_t mode) noexcept
    {
#if VESK_HAS_MXCSR
        _mm_setcsr(mode);
#else
        (void)mode;
#endif
    }

    /// True when both flush flags are set on the calling thread.
    static bool isFlushing() noexcept
    {
        return supported() && (currentMode() & flushBits) == flushBits;
    }

    /// The flush-to-zero and denormals-are-zero bits of the control word.
#if VESK_HAS_MXCSR
    static constexpr std::uint32_t flushBits = _MM_FLUSH_ZERO_MASK | _MM_DENORMALS_ZERO_MASK;
#else
    static constexpr std::uint32_t flushBits = 0;
#endif

private:
    std::uint32_t saved;
};

} // namespace vesk
