// FakeGrid: the device side of the grid's serial protocol, without hardware.
// It answers the host's query, id and size requests as a grid of a chosen
// size, records every LED message it receives and builds key messages.
#pragma once

#include "GridProtocol.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vesk
{

/// One received 8 x 8 level map: the quad's offsets and its 64 levels,
/// row-major inside the quad.
struct FakeGridLedMap
{
    unsigned x0 = 0;
    unsigned y0 = 0;
    std::array<std::uint8_t, gridmsg::quadCells> levels{};
};

struct FakeGridOptions
{
    int cols = 16;                // 1..255
    int rows = 8;                 // 1..255
    std::string id = "fake-grid"; // the id string (at most 32 bytes are sent)
    bool silent = false;          // never answer: a port that holds no grid
};

class FakeGrid final
{
public:
    explicit FakeGrid(FakeGridOptions options);

    /// Takes bytes the host sent; returns the bytes to answer with (possibly
    /// none). Every complete message gives one log line; level maps are also
    /// kept in ledMaps(). Garbage is skipped. Not thread-safe.
    std::vector<std::uint8_t> receive(std::span<const std::uint8_t> bytes);

    /// The 3 bytes of a key event (x, y within 0..255).
    static std::array<std::uint8_t, 3> keyMessage(unsigned x, unsigned y, bool down);

    /// One log line per host message: "map X0 Y0 L0 ... L63" for a level
    /// map, "all-level N", "all-off", "query", "id?", "size?" or
    /// "other 0xHH" for the rest. Called inside receive().
    std::function<void(const std::string&)> onLog;

    const std::vector<FakeGridLedMap>& ledMaps() const noexcept { return maps; }
    const FakeGridOptions& options() const noexcept { return settings; }

private:
    void handle(std::uint8_t header, std::span<const std::uint8_t> payload,
                std::vector<std::uint8_t>& reply);
    void log(const std::string& line);

    FakeGridOptions settings;
    GridFrameReader reader{GridLink::hostToDevice};
    std::vector<FakeGridLedMap> maps;
};

/// The levels a cols x rows grid shows after `maps` (applied in order), index
/// x + y x cols; cells no map covered hold `unset`. Any thread; allocates.
std::vector<int> composeLedMaps(const std::vector<FakeGridLedMap>& maps, int cols, int rows, int unset);

/// Parses "16x8" into cols and rows (each 1..255). False on anything else.
bool parseGridSize(const std::string& text, int& cols, int& rows);

} // namespace vesk
