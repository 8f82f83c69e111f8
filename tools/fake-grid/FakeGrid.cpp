// The fake grid's device side: answers and the LED log.
#include "FakeGrid.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace vesk
{

// Emulates the device end of the grid serial protocol. receive() passes the host's bytes to the
// frame reader, which calls handle() once per complete message; handle() appends any answer to the
// shared reply buffer, keeps level maps and emits one log line through onLog. The silent option
// suppresses only the answers to query, id and size; logging and map recording still happen.
// composeLedMaps flattens recorded maps into one picture, and parseGridSize reads "COLSxROWS"
// text.
FakeGrid::FakeGrid(FakeGridOptions options) : settings(std::move(options)) {}

// The header sets the direction. x and y are cast to 8 bits, so callers must keep them within
// 0..255.
std::array<std::uint8_t, 3> FakeGrid::keyMessage(unsigned x, unsigned y, bool down)
{
    return {down ? gridmsg::keyDown : gridmsg::keyUp, static_cast<std::uint8_t>(x),
            static_cast<std::uint8_t>(y)};
}

std::vector<std::uint8_t> FakeGrid::receive(std::span<const std::uint8_t> bytes)
{
    // One buffer collects the answers of every message completed in this chunk, in arrival order.
    std::vector<std::uint8_t> reply;
    reader.feed(bytes, [&](std::uint8_t header, std::span<const std::uint8_t> payload)
                { handle(header, payload, reply); });
    return reply;
}

void FakeGrid::log(const std::string& line)
{
    // With no onLog set, lines are dropped, but maps are still kept.
    if (onLog)
        onLog(line);
}

void FakeGrid::handle(std::uint8_t header, std::span<const std::uint8_t> payload,
                      std::vector<std::uint8_t>& reply)
{
    const bool answer = !settings.silent;
    switch (header)
    {
    case gridmsg::query:
        log("query");
        // One subsystem: an LED grid (type 1), one of it.
        if (answer)
            reply.insert(reply.end(), {gridmsg::queryResponse, 1, 1});
        return;
    case gridmsg::requestId:
    {
        log("id?");
        if (!answer)
            return;
        reply.push_back(gridmsg::idString);
        // A fixed-length field: "fake-grid" fills 9 bytes and the rest stays zero, while an id
        // longer than idLength is cut off.
        std::array<std::uint8_t, gridmsg::idLength> text{};
        std::copy_n(settings.id.begin(), std::min(settings.id.size(), text.size()), text.begin());
        reply.insert(reply.end(), text.begin(), text.end());
        return;
    }
    case gridmsg::requestSize:
        log("size?");
        if (answer)
            reply.insert(reply.end(), {gridmsg::gridSize, static_cast<std::uint8_t>(settings.cols),
                                       static_cast<std::uint8_t>(settings.rows)});
        return;
    case gridmsg::levelMap:
    {
        FakeGridLedMap map;
        // The payload holds the two offsets and then quadCells / 2 bytes, half a byte per cell,
        // which decodeLevelMap expands to the 64 levels.
        map.x0 = payload[0];
        map.y0 = payload[1];
        map.levels = decodeLevelMap(payload.subspan<2, gridmsg::quadCells / 2>());
        std::string line = "map " + std::to_string(map.x0) + " " + std::to_string(map.y0);
        for (const auto level : map.levels)
            line.append(" ").append(std::to_string(level)); // not " " + ...: a false -Wrestrict at -O3
        maps.push_back(map);
        log(line);
        return;
    }
    case gridmsg::allLevel:
        log("all-level " + std::to_string(payload[0]));
        return;
    case gridmsg::allOff:
        log("all-off");
        return;
    default:
    {
        // "other 0xHH" is 10 characters plus the terminator, which fits in 16.
        char text[16];
        std::snprintf(text, sizeof text, "other 0x%02X", header);
        log(text);
        return;
    }
    }
}

// Maps apply in order, so a later map overwrites earlier levels. Cells past cols or rows are
// dropped. For example, with 16 columns, a map at x0 = 8, y0 = 0 puts its cell 9 at x = 9, y = 1,
// index 25. A negative size gives an empty picture.
std::vector<int> composeLedMaps(const std::vector<FakeGridLedMap>& maps, int cols, int rows, int unset)
{
    std::vector<int> picture(static_cast<std::size_t>(std::max(0, cols) * std::max(0, rows)), unset);
    for (const FakeGridLedMap& map : maps)
        for (int cell = 0; cell < static_cast<int>(gridmsg::quadCells); ++cell)
        {
            const int x = static_cast<int>(map.x0) + cell % 8;
            const int y = static_cast<int>(map.y0) + cell / 8;
            if (x < cols && y < rows)
                picture[static_cast<std::size_t>(x + y * cols)] = map.levels[static_cast<std::size_t>(cell)];
        }
    return picture;
}

// Splits at the first 'x'. "16x8x2" fails because the row text "8x2" is not read to its end. cols
// may already be written when rows then fails.
bool parseGridSize(const std::string& text, int& cols, int& rows)
{
    const auto cross = text.find('x');
    if (cross == std::string::npos)
        return false;
    auto number = [](std::string_view digits, int& value)
    {
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc{} && end == digits.data() + digits.size() && value >= 1 &&
               value <= 255;
    };
    const std::string_view view(text);
    return number(view.substr(0, cross), cols) && number(view.substr(cross + 1), rows);
}

} // namespace vesk
