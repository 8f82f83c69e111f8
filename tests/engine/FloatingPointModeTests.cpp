// The engine's floating-point mode: `process` flushes subnormal numbers to
// zero for its own duration whatever mode the caller runs in, and hands the
// caller's mode back unchanged.
#include "EngineHarness.h"
#include "FloatingPointMode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vesk::test
{
namespace
{

constexpr double rate = 48000.0;

// A loop whose tape holds 0.1 s of noise and then silence, playing through
// an engaged high-pass and low-pass and a bass boost.
VoiceHandle noiseThenSilenceLoop(EngineHarness& h)
{
    const VoiceHandle loop = h.addLoop(5.0, 0.0, 5.0);
    auto& tape = h.storage(loop);
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    for (std::size_t j = 0; j < 4800; ++j)
    {
        tape.left[j] = dist(random);
        tape.right[j] = dist(random);
    }
    EXPECT_EQ(h.engine.setPostHighpass(loop, 80.0), EngineStatus::ok);
    EXPECT_EQ(h.engine.setPostLowpass(loop, 6000.0), EngineStatus::ok);
    EXPECT_EQ(h.engine.setBassBoost(loop, 6.0), EngineStatus::ok);
    EXPECT_EQ(h.engine.setPlaybackEnabled(loop, true), EngineStatus::ok);
    return loop;
}

TEST(EngineFloatingPointMode, NoSubnormalOutputWhenTheCallerDoesNotFlush)
{
    if (!ScopedFlushDenormals::supported())
        GTEST_SKIP() << "no flush mode on this processor";
    const std::uint32_t callerMode = ScopedFlushDenormals::currentMode();
    ScopedFlushDenormals::setMode(callerMode & ~ScopedFlushDenormals::flushBits);
    EngineHarness h{rate, 512};
    noiseThenSilenceLoop(h);
    h.run(4 * 48000);
    ScopedFlushDenormals::setMode(callerMode);

    std::size_t subnormal = 0;
    for (std::size_t i = 4800; i < h.outLeft.size(); ++i)
    {
        subnormal += std::fpclassify(h.outLeft[i]) == FP_SUBNORMAL ? 1 : 0;
        subnormal += std::fpclassify(h.outRight[i]) == FP_SUBNORMAL ? 1 : 0;
    }
    const double share =
        static_cast<double>(subnormal) / static_cast<double>(2 * (h.outLeft.size() - 4800));
    EXPECT_EQ(subnormal, 0u) << 100.0 * share << " % of the output samples are subnormal";
}

TEST(EngineFloatingPointMode, ProcessRestoresTheCallersMode)
{
    if (!ScopedFlushDenormals::supported())
        GTEST_SKIP() << "no flush mode on this processor";
    const std::uint32_t callerMode = ScopedFlushDenormals::currentMode();
    EngineHarness h{rate, 512};
    noiseThenSilenceLoop(h);
    for (const bool flushing : {false, true})
    {
        const std::uint32_t mode = flushing ? (callerMode | ScopedFlushDenormals::flushBits)
                                            : (callerMode & ~ScopedFlushDenormals::flushBits);
        ScopedFlushDenormals::setMode(mode);
        h.run(1024);
        const std::uint32_t after = ScopedFlushDenormals::currentMode();
        ScopedFlushDenormals::setMode(callerMode);
        // The low six bits are the sticky exception flags, not the mode.
        constexpr std::uint32_t statusFlags = 0x3F;
        EXPECT_EQ(after & ~statusFlags, mode & ~statusFlags)
            << "caller " << (flushing ? "flushing" : "not flushing");
    }
}

} // namespace
} // namespace vesk::test
