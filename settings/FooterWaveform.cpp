#include "FooterWaveform.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vesk
{

void computeFooterPoints(const double* left, std::size_t count,
                         std::array<float, FooterWaveformData::pointCount>& out) noexcept
{
    if (left == nullptr || count == 0)
    {
        out.fill(0.0f);
        return;
    }
    constexpr std::size_t n = FooterWaveformData::pointCount;
    double largest = 0.0;
    std::array<double, n> values{};
    for (std::size_t i = 0; i < n; ++i)
    {
        const double f = static_cast<double>(i) / static_cast<double>(n - 1) * static_cast<double>(count - 1);
        const auto index = static_cast<std::size_t>(f);
        const std::size_t next = std::min(index + 1, count - 1);
        const double t = f - static_cast<double>(index);
        values[i] = left[index] + (left[next] - left[index]) * t;
        largest = std::max(largest, std::abs(values[i]));
    }
    const double scale = largest > 0.000001 ? 1.0 / largest : 1.0;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(std::clamp(values[i] * scale, -1.0, 1.0));
}

bool FooterWaveformExchange::tryPublish(VoiceHandle voice, const FooterWaveformData& data) noexcept
{
    int expected = 0;
    if (!flag.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return false;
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
        if (++spins > 20)
            std::this_thread::yield();
    }
    std::optional<FooterWaveformData> result;
    if (lastWritten >= 0 && slotVoices[static_cast<std::size_t>(lastWritten)] == voice)
        result = slots[static_cast<std::size_t>(lastWritten)];
    flag.store(0, std::memory_order_release);
    return result;
}

} // namespace vesk
