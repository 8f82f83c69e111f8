// Status codes print with their fixed names.
#include "EngineStatus.h"
#include "VoiceHandle.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

TEST(EngineStatusNames, EveryCodeAndUnknownValues)
{
    // Values 7 and 255 fall outside the named codes and must both print "unknown_status".
    const std::pair<int, const char*> cases[] = {
        {0, "ok"},          {1, "invalid_argument"}, {2, "invalid_voice_id"}, {3, "capacity_exceeded"},
        {4, "null_pointer"}, {5, "queue_overflow"},  {6, "invalid_state"},    {7, "unknown_status"},
        {255, "unknown_status"}};
    // Streaming the value labels any failing case with the integer that produced it.
    for (const auto& [value, name] : cases)
        EXPECT_EQ(engineStatusName(static_cast<EngineStatus>(value)), name) << value;
}

TEST(VoiceHandleLayout, GenerationHighSlotLow)
{
    const VoiceHandle h = makeVoiceHandle(3, 7);
    // Generation 3 sits in the high 32 bits and slot 7 in the low 32, so 3 << 32 | 7 gives
    // 0x0000000300000007.
    EXPECT_EQ(h, 0x0000000300000007ull);
    EXPECT_EQ(voiceHandleSlot(h), 7u);
    EXPECT_EQ(voiceHandleGeneration(h), 3u);
    // The invalid handle has an all-ones slot and generation 0.
    EXPECT_EQ(voiceHandleSlot(invalidVoiceHandle), 0xFFFFFFFFu);
    EXPECT_EQ(voiceHandleGeneration(invalidVoiceHandle), 0u);
}

} // namespace
} // namespace vesk
