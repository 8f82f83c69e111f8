// GridDevice: one grid on an open serial port. Opening asks the device who
// and how big it is; afterwards it turns the device's bytes into key events
// and sends 8 x 8 level maps and the darkening command.
#pragma once

#include "GridProtocol.h"
#include "SerialPort.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vesk
{

/// What a grid said about itself when it was opened.
struct GridDeviceInfo
{
    std::string port;         // the path it was opened on, such as "/dev/ttyUSB0"
    std::string serial;       // the USB serial number ("m1000123"), empty when none
    std::string friendlyName; // the id string, up to its first NUL
    std::string protocolName; // empty: the serial protocol names none
    int rows = 0;             // 1..255
    int cols = 0;             // 1..255
};

/// One key press or release inside the grid: x is the column (0 at the
/// left), y the row (0 at the top).
struct GridKeyEvent
{
    unsigned x = 0;
    unsigned y = 0;
    bool pressed = false;

    bool operator==(const GridKeyEvent&) const = default;
};

class GridDevice;

struct GridOpenResult
{
    std::unique_ptr<GridDevice> device;                // null when the port holds no grid
    SerialOpenError portError = SerialOpenError::none; // set when the port did not open
    std::string reason;                                // a readable text on failure
};

class GridDevice final
{
public:
    /// How long a port may take to answer the size request before it counts
    /// as "not a grid" (the protocol's usual answer time is well inside it).
    static constexpr std::chrono::milliseconds defaultQueryTimeout{250};

    /// Queries the device on `port`: sends the query, the id request and the
    /// size request, then reads until the size arrives or `timeout` has
    /// passed since the requests went out. Garbage and unknown messages are
    /// skipped; a silent or endlessly chattering port fails after `timeout`.
    /// Key events that arrive meanwhile are kept for the first poll().
    /// Device thread; blocks up to `timeout`.
    static GridOpenResult open(std::unique_ptr<SerialPort> port,
                               std::chrono::milliseconds timeout = defaultQueryTimeout);

    /// openSerialPort(path) and then open(port, timeout).
    static GridOpenResult open(const std::string& path,
                               std::chrono::milliseconds timeout = defaultQueryTimeout);

    ~GridDevice();
    GridDevice(const GridDevice&) = delete;
    GridDevice& operator=(const GridDevice&) = delete;

    const GridDeviceInfo& info() const noexcept { return deviceInfo; }

    /// Waits at most `timeout` for bytes, reads what has arrived and appends
    /// the key events in it to `events`, in order. Keys outside the grid
    /// (x >= cols or y >= rows) are dropped. Returns false when the device
    /// failed or is gone (unplugged); the device should then be closed.
    /// Device thread; blocks up to `timeout`.
    bool poll(std::chrono::milliseconds timeout, std::vector<GridKeyEvent>& events);

    /// Sends the 8 x 8 quad at (`x0`, `y0`) (multiples of 8) as a level map.
    /// `levels` is row-major inside the quad, 0..15. False on a write error.
    /// Device thread; blocks only while the driver takes the 35 bytes.
    bool writeLevelMap(unsigned x0, unsigned y0,
                       std::span<const std::uint8_t, gridmsg::quadCells> levels);

    /// Sets every LED to level 0; falls back to "all off" when that fails.
    /// False when both writes failed. Device thread.
    bool darken();

    /// Closes the port; poll() and the writes fail afterwards. Device thread.
    void close();

private:
    explicit GridDevice(std::unique_ptr<SerialPort> port);
    bool write(std::span<const std::uint8_t> bytes);
    void addKey(std::uint8_t header, std::span<const std::uint8_t> payload,
                std::vector<GridKeyEvent>& events) const;

    std::unique_ptr<SerialPort> port;
    GridFrameReader reader{GridLink::deviceToHost};
    GridDeviceInfo deviceInfo;
    std::vector<GridKeyEvent> keysDuringOpen;
};

} // namespace vesk
