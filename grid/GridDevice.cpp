// The grid on a serial port: the open handshake, key decoding, LED writes.
#include "GridDevice.h"

#include "UsbSerialNumber.h"

#include <algorithm>

namespace vesk
{
namespace
{
// Bytes read per call: a burst of key events or a whole handshake answer.
constexpr std::size_t readChunk = 256;
} // namespace

GridDevice::GridDevice(std::unique_ptr<SerialPort> port) : port(std::move(port)) {}

GridDevice::~GridDevice()
{
    close();
}

GridOpenResult GridDevice::open(const std::string& path, std::chrono::milliseconds timeout)
{
    SerialOpenResult opened = openSerialPort(path);
    if (opened.port == nullptr)
        return {nullptr, opened.error, std::move(opened.reason)};
    return open(std::move(opened.port), timeout);
}

GridOpenResult GridDevice::open(std::unique_ptr<SerialPort> port, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    if (port == nullptr)
        return {nullptr, SerialOpenError::failed, "no port"};

    // The constructor is private, so std::make_unique cannot reach it and the device is built with
    // new.
    std::unique_ptr<GridDevice> device(new GridDevice(std::move(port)));
    const std::string path = device->port->path();
    device->deviceInfo.port = path;
    device->deviceInfo.serial = usbSerialNumber(path);

    static constexpr std::uint8_t requests[] = {gridmsg::query, gridmsg::requestId,
                                                gridmsg::requestSize};
    // All three requests go out in one write; a failure here means the port opened, so portError
    // stays none.
    if (!device->write(requests))
        return {nullptr, SerialOpenError::none, path + ": the query could not be sent"};

    // The deadline is fixed once, so time spent on key events or unknown messages also counts
    // against the timeout.
    const auto deadline = Clock::now() + timeout;
    bool sized = false;
    std::array<std::uint8_t, readChunk> buffer{};
    std::vector<GridKeyEvent> keys;
    while (!sized)
    {
        // Rounding up keeps a remaining 0.4 ms as a 1 ms wait instead of 0; the loop gives up once
        // nothing is left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        const SerialReadResult got = device->port->read(buffer, left);
        if (!got.ok)
            return {nullptr, SerialOpenError::none, path + ": the device failed during the query"};
        // The lambda runs for each message the reader yields from these bytes, and can set sized
        // to end the loop.
        device->reader.feed(
            std::span<const std::uint8_t>(buffer.data(), got.count),
            [&](std::uint8_t header, std::span<const std::uint8_t> payload)
            {
                GridDeviceInfo& info = device->deviceInfo;
                if (header == gridmsg::idString)
                {
                    // The name runs to the first zero byte, or to the end of the payload when
                    // there is none.
                    const auto end = std::find(payload.begin(), payload.end(), std::uint8_t{0});
                    info.friendlyName.assign(payload.begin(), end);
                }
                else if (header == gridmsg::gridSize && payload[0] > 0 && payload[1] > 0)
                {
                    // A size with a zero dimension is ignored and reading goes on until the
                    // deadline.
                    info.cols = payload[0];
                    info.rows = payload[1];
                    sized = true;
                }
                else if (header == gridmsg::keyDown || header == gridmsg::keyUp)
                {
                    // Keys are kept unfiltered here because the grid size may not be known yet;
                    // they are bounds-checked after the loop.
                    keys.push_back({payload[0], payload[1], header == gridmsg::keyDown});
                }
            });
    }
    // The deadline passed without a nonzero size, so the port is treated as not a grid and the
    // device is destroyed.
    if (!sized)
        return {nullptr, SerialOpenError::none,
                path + ": no grid answered within " + std::to_string(timeout.count()) + " ms"};

    // Keys pressed during the handshake count once the size is known.
    for (const GridKeyEvent& key : keys)
        if (key.x < static_cast<unsigned>(device->deviceInfo.cols) &&
            key.y < static_cast<unsigned>(device->deviceInfo.rows))
            device->keysDuringOpen.push_back(key);
    return {std::move(device), SerialOpenError::none, {}};
}

void GridDevice::addKey(std::uint8_t header, std::span<const std::uint8_t> payload,
                        std::vector<GridKeyEvent>& events) const
{
    if (header != gridmsg::keyDown && header != gridmsg::keyUp)
        return;
    const unsigned x = payload[0];
    const unsigned y = payload[1];
    if (x >= static_cast<unsigned>(deviceInfo.cols) || y >= static_cast<unsigned>(deviceInfo.rows))
        return;
    events.push_back({x, y, header == gridmsg::keyDown});
}

bool GridDevice::poll(std::chrono::milliseconds timeout, std::vector<GridKeyEvent>& events)
{
    if (port == nullptr)
        return false;
    // Keys pressed during the handshake come first, and the timeout drops to zero so this poll
    // does not wait when it already has events.
    if (!keysDuringOpen.empty())
    {
        events.insert(events.end(), keysDuringOpen.begin(), keysDuringOpen.end());
        keysDuringOpen.clear();
        timeout = std::chrono::milliseconds{0};
    }
    std::array<std::uint8_t, readChunk> buffer{};
    const SerialReadResult got = port->read(buffer, timeout);
    // On a failed read, any handshake keys already appended stay in events.
    if (!got.ok)
        return false;
    reader.feed(std::span<const std::uint8_t>(buffer.data(), got.count),
                [&](std::uint8_t header, std::span<const std::uint8_t> payload)
                { addKey(header, payload, events); });
    return true;
}

bool GridDevice::write(std::span<const std::uint8_t> bytes)
{
    // After close the port is null, so every write fails.
    return port != nullptr && port->write(bytes);
}

bool GridDevice::writeLevelMap(unsigned x0, unsigned y0,
                               std::span<const std::uint8_t, gridmsg::quadCells> levels)
{
    const auto bytes =
        encodeLevelMap(static_cast<std::uint8_t>(x0), static_cast<std::uint8_t>(y0), levels);
    return write(bytes);
}

bool GridDevice::darken()
{
    const std::uint8_t allToZero[] = {gridmsg::allLevel, 0};
    // All LEDs are first set to level 0; the all-off command is sent only if that write fails.
    if (write(allToZero))
        return true;
    const std::uint8_t allOff[] = {gridmsg::allOff};
    return write(allOff);
}

void GridDevice::close()
{
    // The port is reset after closing, so a second close or the destructor's call does nothing.
    if (port != nullptr)
        port->close();
    port.reset();
}

} // namespace vesk
