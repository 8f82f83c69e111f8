/*
 * Walks the RIFF chunk list from byte 12. It checks the "fmt " chunk against the stereo float
 * layout and returns where the first "data" chunk after it starts. Every header read stays inside
 * the bytes already available.
 */
#include "StereoFloatWav.h"

#include "LoopSnapshotWriter.h"

#include <cstring>

namespace vesk
{

namespace
{

constexpr std::size_t chunkHeaderBytes = 8;

// Little-endian reads, the byte order RIFF uses for every integer field.
std::uint16_t u16(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool isTag(const std::uint8_t* p, const char (&tag)[5]) noexcept
{
    return std::memcmp(p, tag, 4) == 0;
}

} // namespace

std::optional<StereoFloatWavData> findStereoFloatWavData(const std::uint8_t* bytes,
                                                         std::size_t available) noexcept
{
    // The first twelve bytes are the "RIFF" tag, the overall size (not used) and the "WAVE" form
    // tag.
    if (bytes == nullptr || available < 12 || !isTag(bytes, "RIFF") || !isTag(bytes + 8, "WAVE"))
        return std::nullopt;
    bool formatIsStereoFloat = false;
    std::uint64_t at = 12;
    while (at + chunkHeaderBytes <= available)
    {
        const std::uint8_t* chunk = bytes + at;
        const std::uint64_t size = u32(chunk + 4);
        const std::uint64_t body = at + chunkHeaderBytes;
        if (isTag(chunk, "fmt "))
        {
            // The format chunk must be at least the loop format's size and lie wholly within the
            // available bytes, so the field reads below stay inside the buffer.
            if (size < loopWavFormatBytes || body + loopWavFormatBytes > available)
                return std::nullopt;
            const std::uint8_t* format = bytes + body;
            // tag, channels, rate, byte rate, block align, bits
            formatIsStereoFloat =
                u16(format) == loopWavFormatTag && u16(format + 2) == loopWavChannels &&
                u16(format + 12) == loopWavFrameBytes && u16(format + 14) == loopWavBitsPerSample;
            if (!formatIsStereoFloat)
                return std::nullopt;
        }
        else if (isTag(chunk, "data"))
        {
            // A "data" chunk that comes before a matching "fmt " chunk gives nothing. The returned
            // size is the declared one and is not checked against `available`, because only the
            // header has to be present.
            if (!formatIsStereoFloat)
                return std::nullopt;
            return StereoFloatWavData{body, size};
        }
        // Odd sizes skip one pad byte: a 5-byte chunk at 12 moves `at` to 12 + 8 + 5 + 1 = 26; the
        // 64-bit sum cannot wrap for any 32-bit size.
        at = body + size + (size & 1); // chunks are padded to an even size
    }
    return std::nullopt;
}

} // namespace vesk
