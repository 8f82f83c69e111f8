/*
 * Samples a loop buffer into the footer's 512 normalised points, and passes finished data between
 * threads through two slots guarded by one compare-and-swap flag. tryPublish writes into the slot
 * that was not last written and records its voice. read copies the last written slot only when its
 * voice matches. Both hold the flag for the whole copy.
 */
#include "FooterWaveform.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace vesk
{

void computeFooterPoints(const double* left, std::size_t count,
                         std::array<float, FooterWaveformData::pointCount>& out) noexcept
{
    computeFooterPoints(left, count, 0.0, static_cast<double>(count), out);
}

void computeFooterPoints(const double* left, std::size_t count, double firstFrame, double frames,
                         std::array<float, FooterWaveformData::pointCount>& out) noexcept
{
    // The !(frames > 0.0) form also rejects NaN. Any bad input yields all-zero points instead of
    // dividing by zero or indexing out of range.
    if (left == nullptr || count == 0 || !(frames > 0.0) || !std::isfinite(firstFrame) || !std::isfinite(frames))
    {
        out.fill(0.0f);
        return;
    }
    constexpr std::size_t n = FooterWaveformData::pointCount;
    const double total = static_cast<double>(count);
    // The span ends on the last frame shown. For example, with count 1000 and frames 1000, point 0
    // falls at firstFrame and point 511 at firstFrame + 999.
    const double span = std::max(0.0, std::min(frames, total) - 1.0);
    const auto at = [&](double position)
    {
        // Wraps positions into [0, total). For example, with total 100 a position of 105.5 gives
        // index 5 and t 0.5, and -0.5 gives index 99 and t 0.5.
        position = std::fmod(position, total);
        if (position < 0.0)
            position += total;
        // Guards against rounding that leaves the position equal to total.
        const auto index = std::min(static_cast<std::size_t>(position), count - 1);
        return std::pair{index, position - static_cast<double>(index)};
    };
    double largest = 0.0;
    std::array<double, n> values{};
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto [index, t] = at(firstFrame + static_cast<double>(i) / static_cast<double>(n - 1) * span);
        // The last frame interpolates towards frame 0, as a wrapping window does. A one-frame
        // buffer interpolates with itself.
        const std::size_t next = index + 1 < count ? index + 1 : 0;
        const double nextValue = count == 1 ? left[index] : left[next];
        values[i] = left[index] + (nextValue - left[index]) * t;
        largest = std::max(largest, std::abs(values[i]));
    }
    // Near-silent data is left unscaled, so noise is not blown up to full height.
    const double scale = largest > 0.000001 ? 1.0 / largest : 1.0;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(std::clamp(values[i] * scale, -1.0, 1.0));
}

bool FooterWaveformExchange::tryPublish(VoiceHandle voice, const FooterWaveformData& data) noexcept
{
    int expected = 0;
    // Makes a single attempt with no retry, so the audio thread drops this update instead of
    // waiting.
    if (!flag.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return false;
    // Alternates between the two slots. Before the first publish lastWritten is -1, so slot 0 is
    // written first.
    const int target = lastWritten == 0 ? 1 : 0;
    slots[static_cast<std::size_t>(target)] = data;
    slotVoices[static_cast<std::size_t>(target)] = voice;
    lastWritten = target;
    flag.store(0, std::memory_order_release);
    return true;
}

std::optional<FooterWaveformData> FooterWaveformExchange::read(VoiceHandle voice) const noexcept
{
    int spins = 0;
    for (;;)
    {
        int expected = 0;
        if (flag.compare_exchange_weak(expected, 1, std::memory_order_acquire))
            break;
        // After 20 failed attempts, each further try yields the thread first.
        if (++spins > 20)
            std::this_thread::yield();
    }
    std::optional<FooterWaveformData> result;
    // A lastWritten of -1 (nothing published yet) returns no data.
    if (lastWritten >= 0 && slotVoices[static_cast<std::size_t>(lastWritten)] == voice)
        result = slots[static_cast<std::size_t>(lastWritten)];
    flag.store(0, std::memory_order_release);
    return result;
}

} // namespace vesk
