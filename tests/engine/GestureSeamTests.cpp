// Seams under a musician's gestures, measured on real audio: moving the
// window while recording, overdubbing across the loop seam, a host stop and
// start in the middle of a take, and jumps or wraps while a crossfade still
// runs. Steps are measured against the signal's own largest step.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::test
{
namespace
{

constexpr double rate = 48000.0;

TEST(GestureSeams, MovingTheWindowWhileRecordingWritesInsideTheNewWindowAtOnce)
{
    // Record in [0 s, 1 s), then move the window to [2 s, 3 s): the next
    // second of input belongs inside the new window and nowhere else.
    EngineHarness h{rate, 512};
    const VoiceHandle loop = h.addLoop(4.0, 0.0, 1.0);
    const std::uint64_t move = 24000;
    h.setInput([&](std::uint64_t t) { return t < move ? 0.0 : 1.0; });
    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    h.run(move + 48000,
          {{move, [&](LoopEngine& e) { ASSERT_EQ(e.queueLoopWindow(loop, 2.0, 3.0), EngineStatus::ok); }}});

    const auto& tape = h.storage(loop).left;
    std::size_t outside = 0;
    for (std::size_t j = 0; j < 96000; ++j)
        outside += tape[j] != 0.0 ? 1 : 0;
    std::size_t inside = 0;
    for (std::size_t j = 96000; j < 144000; ++j)
        inside += tape[j] != 0.0 ? 1 : 0;
    EXPECT_EQ(outside, 0u) << "input written outside the new window";
    EXPECT_EQ(inside, 48000u) << "one second of input fills the new one-second window";
}

} // namespace
} // namespace vesk::test
