// Payload lengths and the level-map packing of the grid's serial protocol.
#include "GridProtocol.h"

#include <algorithm>

namespace vesk
{

int gridPayloadLength(GridLink direction, std::uint8_t header) noexcept
{
    using namespace gridmsg;
    if (direction == GridLink::deviceToHost)
    {
        switch (header)
        {
        case queryResponse:
            return 2; // subsystem type, count
        case idString:
            return static_cast<int>(idLength);
        case gridOffset:
            return 3;
        case gridSize:
            return 2; // cols, rows
        case address:
            return 2;
        case firmware:
            return 8;
        case keyUp:
        case keyDown:
            return 2; // x, y
        default:
            return -1;
        }
    }
    switch (header)
    {
    case query:
    case requestId:
    case requestSize:
    case allOff:
    case allOn:
        return 0;
    case ledOff:
    case ledOn:
        return 2; // x, y
    case onOffMap:
        return 2 + 8; // offsets, one bit per LED
    case intensity:
    case allLevel:
        return 1; // level
    case ledLevel:
        return 3; // x, y, level
    case levelMap:
        return 2 + 32; // offsets, 64 levels two per byte
    case levelRow:
    case levelColumn:
        return 2 + 4; // offsets, 8 levels two per byte
    default:
        return -1;
    }
}

std::array<std::uint8_t, 3 + gridmsg::quadCells / 2>
encodeLevelMap(std::uint8_t x0, std::uint8_t y0,
               std::span<const std::uint8_t, gridmsg::quadCells> levels) noexcept
{
    std::array<std::uint8_t, 3 + gridmsg::quadCells / 2> bytes{};
    bytes[0] = gridmsg::levelMap;
    bytes[1] = x0;
    bytes[2] = y0;
    for (std::size_t i = 0; i < gridmsg::quadCells / 2; ++i)
    {
        const auto high = std::min<std::uint8_t>(levels[2 * i], 15);
        const auto low = std::min<std::uint8_t>(levels[2 * i + 1], 15);
        bytes[3 + i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return bytes;
}

std::array<std::uint8_t, gridmsg::quadCells>
decodeLevelMap(std::span<const std::uint8_t, gridmsg::quadCells / 2> packed) noexcept
{
    std::array<std::uint8_t, gridmsg::quadCells> levels{};
    for (std::size_t i = 0; i < packed.size(); ++i)
    {
        levels[2 * i] = static_cast<std::uint8_t>(packed[i] >> 4);
        levels[2 * i + 1] = static_cast<std::uint8_t>(packed[i] & 0x0F);
    }
    return levels;
}

} // namespace vesk
