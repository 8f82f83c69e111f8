// FakeGridPort: a FakeGrid behind a pseudo-terminal. The host side opens
// devicePath() exactly as it would open a USB serial grid; a service thread
// answers on the master side. unplug() closes the master, which the host
// sees as an unplugged device.
#pragma once

#include "FakeGrid.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesk
{

class FakeGridPort final
{
public:
    /// Opens a pseudo-terminal (raw) and starts the service thread. Null with
    /// `error` set when the system refuses a pseudo-terminal. Any thread.
    static std::unique_ptr<FakeGridPort> create(FakeGridOptions options, std::string& error);

    /// Stops the service thread, logs what the host had already sent and
    /// closes the pseudo-terminal.
    ~FakeGridPort();
    FakeGridPort(const FakeGridPort&) = delete;
    FakeGridPort& operator=(const FakeGridPort&) = delete;

    /// The slave path the host opens, such as "/dev/pts/3".
    const std::string& devicePath() const noexcept { return slavePath; }

    /// Sends a key event; false once unplugged. Any thread.
    bool sendKey(unsigned x, unsigned y, bool down);

    /// Sends raw bytes (garbage, hand-made messages). Any thread.
    bool sendRaw(std::span<const std::uint8_t> bytes);

    /// Closes the master side: the host sees the device vanish. Any thread.
    void unplug();

    /// Sets the log sink (see FakeGrid::onLog); it runs on the service
    /// thread. Call before the host connects. Any thread.
    void setLog(std::function<void(const std::string&)> sink);

    /// Copies of the received level maps, oldest first. Any thread.
    std::vector<FakeGridLedMap> ledMaps() const;

    /// Waits until at least `count` level maps have arrived or `timeout`
    /// passed; true when they have. Any thread; blocks.
    bool waitForLedMaps(std::size_t count, std::chrono::milliseconds timeout) const;

    /// Waits until the host's size request has been handled (answered, or
    /// ignored by a silent grid) or `timeout` passed. Any thread; blocks.
    bool waitForSizeRequest(std::chrono::milliseconds timeout) const;

private:
    FakeGridPort(FakeGridOptions options, int master, int slaveKeeper, int wakeRead, int wakeWrite,
                 std::string slavePath);
    void serve();
    void drain();
    bool writeMaster(std::span<const std::uint8_t> bytes);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    FakeGrid grid;
    std::function<void(const std::string&)> logSink;
    bool sizeRequested = false;
    int master = -1;
    int slaveKeeper = -1; // keeps the slave open so the master never reports a hang-up
    int wakeRead = -1;
    int wakeWrite = -1;
    std::string slavePath;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

} // namespace vesk
