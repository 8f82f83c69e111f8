// SerialPort: the small interface the grid talks through in place of a
// vendor library: open a port by path, read with a time-out, write, close.
// One implementation file per platform provides openSerialPort().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vesk
{

/// The outcome of one read. `ok` false means the device is gone or failed
/// (an unplugged USB adapter, a closed pseudo-terminal); the port is then
/// useless and should be closed. `ok` true with `count` 0 is a time-out.
struct SerialReadResult
{
    bool ok = false;
    std::size_t count = 0;
};

/// One open serial port, raw 115200 8N1, held exclusively.
/// Not thread-safe: one thread (the grid's device thread) owns it.
class SerialPort
{
public:
    virtual ~SerialPort() = default;

    /// Reads up to `buffer.size()` bytes. Waits at most `timeout` for the
    /// first byte (0 = do not wait), then returns what is there.
    /// Owning thread only; blocks up to `timeout`, never longer.
    virtual SerialReadResult read(std::span<std::uint8_t> buffer,
                                  std::chrono::milliseconds timeout) = 0;

    /// Writes all of `bytes`; false when the device failed or did not take
    /// them within a short time. Owning thread only; may block briefly while
    /// the driver's output queue drains.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;

    /// Releases the port (and its exclusive claim). Idempotent; the
    /// destructor closes too. Owning thread only.
    virtual void close() = 0;

    /// The path the port was opened with (such as "/dev/ttyUSB0").
    virtual const std::string& path() const = 0;
};

/// Why an open failed.
enum class SerialOpenError
{
    none,
    notFound, // no such device node
    busy,     // another program holds the port exclusively
    failed    // anything else (permissions, not a terminal, settings refused)
};

struct SerialOpenResult
{
    std::unique_ptr<SerialPort> port; // null on failure
    SerialOpenError error = SerialOpenError::none;
    std::string reason; // a readable text on failure, empty on success
};

/// Opens `path` exclusively and sets it raw at 115200 baud, 8 data bits, no
/// parity, 1 stop bit, no flow control; pending input is discarded.
/// Any thread; blocks only for the open itself.
SerialOpenResult openSerialPort(const std::string& path);

} // namespace vesk
