// The grid's serial protocol: message headers, fixed payload lengths, a
// stream splitter that survives garbage, and the host's message encoders.
// Every message is one header byte (high nibble subsystem, low nibble
// command) and a payload whose length is fixed per header and direction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vesk
{

/// Which way a byte stream flows; the same header means different messages.
enum class GridLink
{
    hostToDevice,
    deviceToHost
};

namespace gridmsg
{
// Host to device.
inline constexpr std::uint8_t query = 0x00;
inline constexpr std::uint8_t requestId = 0x01;
inline constexpr std::uint8_t requestSize = 0x05;
inline constexpr std::uint8_t ledOff = 0x10;
inline constexpr std::uint8_t ledOn = 0x11;
inline constexpr std::uint8_t allOff = 0x12;
inline constexpr std::uint8_t allOn = 0x13;
inline constexpr std::uint8_t onOffMap = 0x14;
inline constexpr std::uint8_t intensity = 0x17;
inline constexpr std::uint8_t ledLevel = 0x18;
inline constexpr std::uint8_t allLevel = 0x19;
inline constexpr std::uint8_t levelMap = 0x1A;
inline constexpr std::uint8_t levelRow = 0x1B;
inline constexpr std::uint8_t levelColumn = 0x1C;

// Device to host.
inline constexpr std::uint8_t queryResponse = 0x00;
inline constexpr std::uint8_t idString = 0x01;
inline constexpr std::uint8_t gridOffset = 0x02;
inline constexpr std::uint8_t gridSize = 0x03;
inline constexpr std::uint8_t address = 0x04;
inline constexpr std::uint8_t firmware = 0x0F;
inline constexpr std::uint8_t keyUp = 0x20;
inline constexpr std::uint8_t keyDown = 0x21;

/// The id string's fixed length (NUL-padded text).
inline constexpr std::size_t idLength = 32;
/// Cells in one level map: an 8 x 8 quad.
inline constexpr std::size_t quadCells = 64;
/// The longest payload in either direction (the level map: 2 + 32 bytes).
inline constexpr std::size_t maxPayload = 34;
} // namespace gridmsg

/// The payload length of `header` in `direction`, or -1 for a header this
/// side does not know. Any thread; pure.
int gridPayloadLength(GridLink direction, std::uint8_t header) noexcept;

/// Splits a byte stream into whole messages. Bytes may arrive in any pieces;
/// a message split over several reads is completed by the next. A header
/// with no known length is skipped byte by byte, so garbage costs one step
/// per byte and never blocks the stream.
/// Not thread-safe: one reader owns it. Never allocates.
class GridFrameReader final
{
public:
    explicit GridFrameReader(GridLink direction) noexcept : direction(direction) {}

    /// Feeds `bytes`; calls `onMessage(std::uint8_t header,
    /// std::span<const std::uint8_t> payload)` for every completed message.
    template <typename OnMessage>
    void feed(std::span<const std::uint8_t> bytes, OnMessage&& onMessage)
    {
        for (const std::uint8_t byte : bytes)
        {
            if (!inMessage)
            {
                const int length = gridPayloadLength(direction, byte);
                if (length < 0)
                {
                    ++skipped;
                    continue;
                }
                header = byte;
                expected = static_cast<std::size_t>(length);
                filled = 0;
                inMessage = true;
            }
            else
            {
                payload[filled++] = byte;
            }
            if (filled == expected)
            {
                inMessage = false;
                onMessage(header, std::span<const std::uint8_t>(payload.data(), filled));
            }
        }
    }

    /// Drops a half-received message (after a reconnect).
    void reset() noexcept { inMessage = false; }

    /// Bytes skipped as unknown headers since construction.
    std::size_t skippedBytes() const noexcept { return skipped; }

private:
    GridLink direction;
    std::array<std::uint8_t, gridmsg::maxPayload> payload{};
    std::uint8_t header = 0;
    std::size_t expected = 0;
    std::size_t filled = 0;
    std::size_t skipped = 0;
    bool inMessage = false;
};

/// The 35 bytes of an 8 x 8 level map (0x1A) for the quad at (`x0`, `y0`)
/// (multiples of 8): 64 levels row-major inside the quad, two per byte, the
/// even cell in the high nibble; levels above 15 are clamped to 15.
/// Any thread; pure.
std::array<std::uint8_t, 3 + gridmsg::quadCells / 2>
encodeLevelMap(std::uint8_t x0, std::uint8_t y0,
               std::span<const std::uint8_t, gridmsg::quadCells> levels) noexcept;

/// The 64 levels of a level map payload (x0, y0, 32 packed bytes), the
/// reverse of encodeLevelMap's packing. Any thread; pure.
std::array<std::uint8_t, gridmsg::quadCells>
decodeLevelMap(std::span<const std::uint8_t, gridmsg::quadCells / 2> packed) noexcept;

} // namespace vesk
