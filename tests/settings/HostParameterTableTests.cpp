// The host parameter table: mapping both ways and the ranges hosts see.
#include "HostParameterTable.h"
#include "ParamIndex.h"

#include <gtest/gtest.h>

#include <set>

namespace vesk
{
namespace
{

// Every host index must map to a distinct ParamIndex, and that ParamIndex must map back to the
// same host index. Index 43, index -1 and every ParamIndex from 43 up to count fall outside the
// table.
TEST(HostParameterTable, MappingIsABijectionOverThePerLoopIndices)
{
    std::set<int> seen;
    for (int host = 0; host < hostParameterCount; ++host)
    {
        const auto p = hostIndexToParamIndex(host);
        ASSERT_TRUE(p.has_value());
        EXPECT_TRUE(seen.insert(*p).second) << "ParamIndex " << *p << " mapped twice";
        EXPECT_EQ(paramIndexToHostIndex(*p), host);
    }
    EXPECT_EQ(hostIndexToParamIndex(43), std::nullopt);
    EXPECT_EQ(hostIndexToParamIndex(-1), std::nullopt);
    for (int p = 43; p < ParamIndex::count; ++p)
        EXPECT_EQ(paramIndexToHostIndex(p), std::nullopt) << p;
}

TEST(HostParameterTable, ReorderedEntriesAndSpecialDefaults)
{
    struct Case
    {
        int host;
        const char* id;
        const char* name;
        int paramIndex;
    };
    // Each case pins the id, the display name and the ParamIndex at one host position. Host 42,
    // the last, maps to ParamIndex 42 as input slot 15.
    for (const Case& c : {Case{2, "loop_start_seconds", "Start", ParamIndex::loopStart},
                          Case{3, "loop_length_seconds", "Length", ParamIndex::loopLength},
                          Case{4, "loop_record_new", "Record New", ParamIndex::recordNew},
                          Case{9, "loop_tape_gain", "Tape Gain", ParamIndex::tapeGain},
                          Case{22, "loop_fade_time_seconds", "Fade Time", ParamIndex::fadeTime},
                          Case{23, "loop_tape_stop_mode", "Tape Stop", ParamIndex::tapeStop},
                          Case{42, "loop_input_slot_15", "Input Loop 15", 42}})
    {
        const auto& spec = hostParameterSpecs()[static_cast<std::size_t>(c.host)];
        EXPECT_EQ(spec.id, c.id);
        EXPECT_EQ(spec.name, c.name);
        EXPECT_EQ(spec.paramIndex, c.paramIndex);
    }
    // Host position 15's default is deliberately below its own min. The bass entry's default is a
    // note number, not a frequency.
    const auto& hpf = hostParameterSpecs()[15];
    EXPECT_LT(hpf.defaultValue, hpf.min) << "10 Hz sits below the offered range";
    const auto& bass = hostParameterSpecs()[hostIndexBassFreq];
    EXPECT_EQ(bass.id, "loop_bass_freq");
    EXPECT_EQ(bass.defaultValue, 36.0f) << "a MIDI note, not Hz";
    // Every spec must have a non-empty range and a positive step for hosts to step through.
    for (const auto& spec : hostParameterSpecs())
    {
        EXPECT_LT(spec.min, spec.max) << spec.id;
        EXPECT_GT(spec.step, 0.0f) << spec.id;
    }
}

} // namespace
} // namespace vesk
