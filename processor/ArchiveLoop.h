// ArchiveLoop: one loop read from a session archive, checked and decoded,
// ready for the processor to put in place of the current loops. Free of
// JUCE, so the archive reader can fill it without the processor.
#pragma once

#include "LoopSamples.h"
#include "LoopSettings.h"
#include "VoiceHandle.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk
{

/// Window and recorded range of a loop dump, in frames of its buffer.
struct DumpPositions
{
    std::uint32_t loopStartFrame = 0;
    std::uint32_t loopEndFrame = 0;
    std::uint32_t recordedStartFrame = 0;
    std::uint32_t recordedEndFrame = 0;
};

/// Positions the engine accepts for a buffer of `frames` (>= 1) frames: the
/// recorded range inside the buffer and at least one frame long, the window
/// inside the recorded range and at least one frame long. Positions that
/// already satisfy this come back unchanged. Any thread; pure.
inline DumpPositions sanitiseDumpPositions(std::int64_t frames, std::int64_t loopStart,
                                           std::int64_t loopEnd, std::int64_t recordedStart,
                                           std::int64_t recordedEnd) noexcept
{
    const std::int64_t f = std::max<std::int64_t>(frames, 1);
    const std::int64_t rs = std::clamp<std::int64_t>(recordedStart, 0, f - 1);
    const std::int64_t re = std::clamp<std::int64_t>(recordedEnd, rs + 1, f);
    const std::int64_t ls = std::clamp<std::int64_t>(loopStart, rs, re - 1);
    const std::int64_t le = std::clamp<std::int64_t>(loopEnd, ls + 1, re);
    return {static_cast<std::uint32_t>(ls), static_cast<std::uint32_t>(le),
            static_cast<std::uint32_t>(rs), static_cast<std::uint32_t>(re)};
}

/// What the processor needs to bring one archived loop back.
struct ArchiveLoop
{
    int manifestIndex = 0;   ///< the element's index in the manifest's "loops"
    LoopSamples left;        ///< the whole buffer; becomes the loop's own
    LoopSamples right;       ///< same length as `left`
    DumpPositions positions; ///< already sanitised for the buffer
    std::uint32_t sampleRateHz = 48000;
    std::uint32_t sourceSampleRateHz = 48000;
    std::optional<int> loopNumber;        ///< 1..16 when the archive names one
    std::optional<LoopSettings> settings; ///< from the loop's "ui" object
    bool isPlaying = false;
    bool isRecording = false;
};

/// What became of one ArchiveLoop.
struct ArchiveLoopOutcome
{
    int manifestIndex = 0;
    bool loaded = false;
    VoiceHandle voice = invalidVoiceHandle;
    int loopNumber = 0;
    std::string error; ///< "loop[i]: ..." when not loaded
};

} // namespace vesk
