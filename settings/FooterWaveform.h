// The footer waveform: 512 normalised points of one loop's left buffer plus
// its window, handed from the audio thread to the editor through two slots
// and a compare-and-swap flag. The audio thread never waits: when the flag is
// taken it drops that update.
#pragma once

#include "VoiceHandle.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

namespace vesk
{

/// What the footer shows of one loop: its window and, around it, the range
/// it recorded (the union of the two), not the whole allocated buffer, so a
/// 2 s take in an 80 s buffer fills the footer.
struct FooterWaveformData
{
    static constexpr std::size_t pointCount = 512;
    std::array<float, pointCount> points{}; ///< across the shown range
    double sampleRate = 48000.0;
    double shownStartSeconds = 0.0;  ///< the shown range in the loop's buffer
    double shownLengthSeconds = 0.0;
    float windowStartFraction = 0.0f; ///< the window within the shown range
    float windowEndFraction = 1.0f;
    float recordedStartFraction = 0.0f; ///< the recorded range within the shown range
    float recordedEndFraction = 0.0f;   ///< (the window's, when nothing was recorded)
};

/// Samples `count` frames of `left` at 512 points (linear interpolation),
/// normalised by the largest magnitude when it exceeds 1e-6. Any thread;
/// never allocates.
void computeFooterPoints(const double* left, std::size_t count, std::array<float, FooterWaveformData::pointCount>& out) noexcept;

/// The same over `frames` frames from `firstFrame` (positions past the end
/// wrap round to the start, as a window that wraps does).
void computeFooterPoints(const double* left, std::size_t count, double firstFrame, double frames,
                         std::array<float, FooterWaveformData::pointCount>& out) noexcept;

class FooterWaveformExchange final
{
public:
    /// Audio thread: one attempt at the flag; false (update dropped) when a
    /// reader holds it. Never allocates or waits.
    bool tryPublish(VoiceHandle voice, const FooterWaveformData& data) noexcept;

    /// Message thread: the last written data if it belongs to `voice`.
    /// Spins briefly on the flag; copies outside the audio thread only.
    std::optional<FooterWaveformData> read(VoiceHandle voice) const noexcept;

private:
    std::array<FooterWaveformData, 2> slots{};
    std::array<VoiceHandle, 2> slotVoices{invalidVoiceHandle, invalidVoiceHandle};
    int lastWritten = -1;
    mutable std::atomic<int> flag{0};
};

} // namespace vesk
