// The grid runtime: owner claim, port scan, key handling, frames, disconnects.
#include "MonomeRuntime.h"

#include "GridPortList.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk
{
namespace
{
using Clock = std::chrono::steady_clock;

// The process-wide runtime owner claim: which runtime may drive a grid.
std::mutex& ownerMutex()
{
    // A function-local static is built on first use, so claims made during static initialisation
    // still find a constructed mutex.
    static std::mutex mutex;
    return mutex;
}
// Only the runtime stored here may run a device thread; start and stop read and write it only
// while holding ownerMutex().
MonomeRuntime* owner = nullptr; // under ownerMutex()

std::uint64_t keyId(unsigned x, unsigned y)
{
    // The key's x goes in the high 32 bits and y in the low 32; releaseHeldKeys splits them back.
    // (3, 5) becomes 0x0000000300000005.
    return (static_cast<std::uint64_t>(x) << 32) | y;
}

// Ripple wave: the front travels at 5 cells per second, is about 0.65 cells
// wide, peaks at 5 and fades out quadratically over the ripple's lifetime.
constexpr float rippleSpeed = 5.0f;
constexpr float rippleWidth = 0.65f;
constexpr float ripplePeak = 5.0f;
constexpr int maximumLevel = 15;
// Any value above maximumLevel never equals a desired level, so every quad compares as changed on
// the first frame.
constexpr int unsentLevel = 999; // no real level: the first frame sends every quad

int roundedLevel(float value, int limit)
{
    // The value is rounded to nearest with halves away from zero, then clamped: 7.5 gives 8, and
    // anything negative gives 0.
    return std::clamp(static_cast<int>(std::lround(value)), 0, limit);
}
} // namespace

MonomeStatusSummary summarizeMonomeStatus(const MonomeStatus& status)
{
    MonomeStatusSummary summary;
    summary.connected = status.connected;
    summary.cols = status.cols;
    summary.rows = status.rows;
    // Three states: connected shows size, name and serial; available without a device reads as
    // disconnected; not available means another runtime holds the owner claim.
    if (status.connected)
    {
        summary.text = "monome ";
        summary.text.append(std::to_string(status.cols)).append("x").append(std::to_string(status.rows));
        if (!status.friendlyName.empty())
            summary.text.append(" | ").append(status.friendlyName);
        if (!status.serial.empty())
            summary.text.append(" | serial=").append(status.serial);
    }
    else if (status.available)
    {
        summary.text = "monome: disconnected";
    }
    else
    {
        summary.text = "monome: owned by another instance";
        summary.ownedElsewhere = true;
    }
    return summary;
}

MonomeRuntime::MonomeRuntime(KeyCallback keyCallback, FrameCallback frameCallback, Options options)
    : keyCallback(std::move(keyCallback)), frameCallback(std::move(frameCallback)),
      options(std::move(options))
{
    // When no port lister is supplied, the default one is used; scanPorts calls it on every scan.
    if (!this->options.listPorts)
        this->options.listPorts = [] { return listGridPorts(); };
}

MonomeRuntime::~MonomeRuntime()
{
    // Stopping in the destructor joins the device thread before the members it uses are destroyed.
    stop();
}

void MonomeRuntime::start()
{
    if (running)
        return;
    {
        std::lock_guard lock(ownerMutex());
        // The first runtime to start becomes owner. A later one publishes available = false, so
        // its summary reads as owned elsewhere, and it returns without starting a thread.
        if (owner == nullptr)
        {
            owner = this;
            log("[monome] runtime owner claimed by processor instance");
        }
        else if (owner != this)
        {
            publish(false, nullptr);
            log("[monome] runtime already owned by another processor instance; skipping start");
            return;
        }
    }
    // The stop flag is cleared before the thread exists, so run's loop never sees an old stop
    // request.
    stopRequested = false;
    running = true;
    publish(true, nullptr);
    deviceThread = std::thread([this] { run(); });
}

void MonomeRuntime::stop()
{
    {
        std::lock_guard lock(ownerMutex());
        if (owner != this)
        {
            // A non-owner never started a thread, so marking it not running is all stop needs to
            // do.
            running = false;
            return;
        }
    }
    {
        // Setting the flag under sleepMutex ensures a thread inside sleepUnlessStopped either sees
        // it or receives the notify; it cannot miss both between its check and its wait.
        std::lock_guard lock(sleepMutex);
        stopRequested = true;
    }
    stopSignal.notify_all();
    // The thread is joined before the device and session buffers are touched, since the device
    // thread uses them without a lock.
    if (deviceThread.joinable())
        deviceThread.join();

    closeDevice();
    heldKeys.clear();
    clearSessionState();
    publish(true, nullptr);
    running = false;

    // The claim is released only after the device is closed, so the next runtime to claim cannot
    // find the grid still open.
    std::lock_guard lock(ownerMutex());
    if (owner == this)
    {
        owner = nullptr;
        log("[monome] runtime owner released");
    }
}

MonomeStatus MonomeRuntime::status() const
{
    std::lock_guard lock(statusMutex);
    return published;
}

void MonomeRuntime::publish(bool available, const MonomeDeviceInfo* info)
{
    MonomeStatus next;
    next.available = available;
    if (info != nullptr)
    {
        next.connected = true;
        next.port = info->port;
        next.serial = info->serial;
        next.friendlyName = info->friendlyName;
        next.protocolName = info->protocolName;
        next.rows = info->rows;
        next.cols = info->cols;
    }
    // Sizes are clamped to 16 bits so each one fits its field in the packed word.
    const auto size = [](int v) { return static_cast<std::uint64_t>(std::clamp(v, 0, 0xFFFF)); };
    std::lock_guard lock(statusMutex);
    // Bit 32 holds connected, bits 16..31 hold cols and bits 0..15 hold rows; a connected 16 x 8
    // grid packs as 0x100100008. connection() reads this word without taking statusMutex.
    publishedConnection.store((next.connected ? 1ull << 32 : 0ull) | (size(next.cols) << 16) | size(next.rows),
                              std::memory_order_release);
    published = std::move(next);
}

MonomeRuntime::Connection MonomeRuntime::connection() const noexcept
{
    const std::uint64_t word = publishedConnection.load(std::memory_order_acquire);
    return {(word >> 32) != 0, static_cast<int>((word >> 16) & 0xFFFF), static_cast<int>(word & 0xFFFF)};
}

void MonomeRuntime::log(const std::string& line) const
{
    if (options.log)
        options.log(line);
}

bool MonomeRuntime::sleepUnlessStopped(std::chrono::milliseconds duration)
{
    std::unique_lock lock(sleepMutex);
    // Returns true as soon as a stop is requested, or false after the full duration has passed.
    return stopSignal.wait_for(lock, duration, [this] { return stopRequested.load(); });
}

void MonomeRuntime::run()
{
    while (!stopRequested)
    {
        // With no device, the loop scans; once a port opens, a session runs until a disconnect or
        // stop ends it, and the loop then scans again.
        if (device == nullptr)
        {
            std::unique_ptr<GridDevice> opened = scanPorts();
            if (opened == nullptr)
            {
                publish(true, nullptr);
                // The scan is retried after scanInterval; a stop request wakes this early.
                sleepUnlessStopped(scanInterval);
                continue;
            }
            beginSession(std::move(opened));
        }
        runSession();
    }
    // When the loop exits, keys still held get release callbacks so no note hangs. The grid is
    // darkened here and closed later by stop.
    releaseHeldKeys();
    if (device != nullptr)
        device->darken();
}

std::unique_ptr<GridDevice> MonomeRuntime::scanPorts()
{
    std::vector<std::string> ports = options.listPorts();
    // Empty port names are dropped before any open attempt.
    ports.erase(std::remove(ports.begin(), ports.end(), std::string{}), ports.end());
    // Forget the problems of ports that are gone, so a port that comes back
    // with the same problem is reported again.
    std::erase_if(portProblemsLogged, [&](const auto& entry)
                  { return std::find(ports.begin(), ports.end(), entry.first) == ports.end(); });
    for (const std::string& port : ports)
    {
        // Stop is checked between ports so a slow scan ends promptly.
        if (stopRequested)
            return nullptr;
        if (auto opened = openPort(port))
            return opened;
    }
    return nullptr;
}

void MonomeRuntime::reportPortProblem(const std::string& port, const std::string& line)
{
    // try_emplace inserts only a new port. Repeating the same text for the same port stays silent;
    // a different text replaces the entry and is logged.
    auto [entry, inserted] = portProblemsLogged.try_emplace(port, line);
    if (!inserted && entry->second == line)
        return;
    entry->second = line;
    log(line);
}

std::unique_ptr<GridDevice> MonomeRuntime::openPort(const std::string& port)
{
    // Only the failed case loops; busy, notFound and none all return on their first attempt.
    for (int attempt = 0; attempt < openAttempts; ++attempt)
    {
        GridOpenResult result = GridDevice::open(port, options.queryTimeout);
        if (result.device != nullptr)
        {
            // A successful open clears the port's logged problem, so a later failure is reported
            // again.
            portProblemsLogged.erase(port);
            return std::move(result.device);
        }
        switch (result.portError)
        {
        case SerialOpenError::busy:
        {
            // Another program holds it: skip it, and say so once per spell.
            std::string line = "[monome] ";
            line.append(port).append(" is in use by another program; skipping it");
            reportPortProblem(port, line);
            return nullptr;
        }
        case SerialOpenError::notFound:
            return nullptr; // no such node: nothing to wait for
        case SerialOpenError::none:
            portProblemsLogged.erase(port);
            return nullptr; // it opened but gave no grid answer: not a grid
        case SerialOpenError::failed:
            break;
        }
        // The final attempt logs its reason instead of pausing; earlier attempts wait
        // openRetryPause, and a stop during that pause abandons the port.
        if (attempt == openAttempts - 1)
        {
            // Refused every time (permissions, a broken adapter): say why,
            // once per spell, so a musician can mend it.
            std::string line = "[monome] ";
            line.append(result.reason).append("; skipping it");
            reportPortProblem(port, line);
        }
        else if (sleepUnlessStopped(openRetryPause))
        {
            return nullptr;
        }
    }
    return nullptr;
}

void MonomeRuntime::beginSession(std::unique_ptr<GridDevice> opened)
{
    device = std::move(opened);
    const GridDeviceInfo& info = device->info();
    deviceInfo = MonomeDeviceInfo{info.port, info.serial, info.friendlyName, info.protocolName,
                                  info.rows, info.cols};
    cols = deviceInfo->cols;
    rows = deviceInfo->rows;
    heldKeys.clear();
    ripples.clear();
    // Every per-cell buffer holds cols x rows entries, and cell (x, y) is stored at index x + y x
    // cols.
    const auto cells = static_cast<std::size_t>(cols * rows);
    sentLevels.assign(cells, unsentLevel);
    desiredLevels.assign(cells, 0);
    rippleField.assign(cells, 0.0f);
    brightness.assign(cells, 0.0f);
    // The grid is blanked before the connection is published and logged.
    device->darken();
    publish(true, &*deviceInfo);
    std::string line = "[monome] connected ";
    line.append(deviceInfo->port)
        .append(" (")
        .append(std::to_string(cols))
        .append("x")
        .append(std::to_string(rows))
        .append(")");
    log(line);
}

void MonomeRuntime::runSession()
{
    auto previousFrame = Clock::now();
    auto deadline = previousFrame + framePeriod;
    while (!stopRequested && device != nullptr)
    {
        // Rounding the wait up to whole milliseconds keeps the poll from waking just before the
        // deadline and spinning; a deadline already past waits 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // A failed poll means the device is gone: disconnect ends the session, and run goes back
        // to scanning.
        if (!pollEvents(std::max(left, std::chrono::milliseconds{0})))
            return disconnect();
        // Keys arrived before the deadline, so the loop polls again for the time that remains.
        if (Clock::now() < deadline)
            continue;
        // One more non-blocking poll right before drawing lets keys pressed at the deadline appear
        // in this frame's ripples.
        if (!pollEvents(std::chrono::milliseconds{0}))
            return disconnect();

        const auto now = Clock::now();
        // The frame's dt is the real time elapsed, so ripples age with the wall clock even when
        // frames arrive late.
        drawFrame(std::chrono::duration<float>(now - previousFrame).count());
        previousFrame = now;
        deadline += framePeriod;
        // The deadline normally steps by one period to keep the cadence; falling more than
        // maximumFrameLag behind restarts it from now instead of drawing the backlog in a burst.
        if (deadline + maximumFrameLag < Clock::now())
            deadline = Clock::now() + framePeriod; // skip the missed frames
    }
}

bool MonomeRuntime::pollEvents(std::chrono::milliseconds timeout)
{
    pendingKeys.clear();
    if (!device->poll(timeout, pendingKeys))
        return false;
    // Once something arrived, take everything that is pending.
    while (!pendingKeys.empty())
    {
        for (const GridKeyEvent& key : pendingKeys)
            handleKey(key);
        pendingKeys.clear();
        if (!device->poll(std::chrono::milliseconds{0}, pendingKeys))
            return false;
    }
    return true;
}

void MonomeRuntime::handleKey(const GridKeyEvent& key)
{
    // Keys outside the reported size are ignored entirely: they add no ripple, no held key and no
    // callback.
    if (key.x >= static_cast<unsigned>(cols) || key.y >= static_cast<unsigned>(rows))
        return;
    if (key.pressed)
    {
        // Each press starts a ripple at age 0 and is remembered so it can be released on
        // disconnect or stop.
        ripples.push_back({static_cast<float>(key.x), static_cast<float>(key.y), 0.0f});
        heldKeys.insert(keyId(key.x, key.y));
    }
    else
    {
        heldKeys.erase(keyId(key.x, key.y));
    }
    // The callback runs on the device thread, in the order keys arrive.
    if (keyCallback)
        keyCallback(key.x, key.y, key.pressed);
}

void MonomeRuntime::drawFrame(float dtSeconds)
{
    if (cols < 1 || rows < 1)
        return;
    for (Ripple& ripple : ripples)
        ripple.age += dtSeconds;
    // Ripples older than their lifetime are removed before the field is rebuilt.
    std::erase_if(ripples, [](const Ripple& ripple) { return ripple.age > rippleLifetimeSeconds; });

    std::fill(rippleField.begin(), rippleField.end(), 0.0f);
    for (const Ripple& ripple : ripples)
    {
        // fade runs from 1 at birth to 0 at the lifetime and is squared: halfway through, the gain
        // is 5 x 0.25 = 1.25.
        const float fade = std::max(0.0f, 1.0f - ripple.age / rippleLifetimeSeconds);
        const float gain = ripplePeak * fade * fade;
        const float front = rippleSpeed * ripple.age;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
            {
                const float d = std::hypot(static_cast<float>(x) - ripple.x, static_cast<float>(y) - ripple.y);
                // The Gaussian is centred on the front: a cell right on it gets the full gain, and
                // one rippleWidth away gets gain x e^-1. At age 0.2 s the front is 1 cell out.
                const float w = (d - front) / rippleWidth;
                rippleField[static_cast<std::size_t>(x + y * cols)] += gain * std::exp(-w * w);
            }
    }

    const auto cells = static_cast<std::size_t>(cols * rows);
    // The frame callback fills brightness in 0..1 per cell; without one the base picture is dark.
    // The size is forced back afterwards in case the callback resized the buffer.
    if (frameCallback)
        frameCallback(cols, rows, brightness);
    else
        std::fill(brightness.begin(), brightness.end(), 0.0f);
    if (brightness.size() != cells)
        brightness.resize(cells, 0.0f);

    for (std::size_t cell = 0; cell < cells; ++cell)
    {
        // The base 0..1 is scaled to 0..15 (0.5 gives 7.5, which rounds to 8), the ripple is
        // capped at maximumRippleLevel, and the brighter of the two wins.
        const int base = roundedLevel(std::clamp(brightness[cell], 0.0f, 1.0f) * maximumLevel, maximumLevel);
        const int wave = roundedLevel(std::min(rippleField[cell], static_cast<float>(maximumRippleLevel)),
                                      maximumRippleLevel);
        desiredLevels[cell] = std::max(base, wave);
    }

    std::array<std::uint8_t, gridmsg::quadCells> quad{};
    // The grid is sent in 8 x 8 quads, and a quad goes out only when one of its cells changed.
    for (int y0 = 0; y0 < rows; y0 += 8)
        for (int x0 = 0; x0 < cols; x0 += 8)
        {
            bool changed = false;
            for (int y = y0; y < std::min(y0 + 8, rows) && !changed; ++y)
                for (int x = x0; x < std::min(x0 + 8, cols); ++x)
                    if (desiredLevels[static_cast<std::size_t>(x + y * cols)] !=
                        sentLevels[static_cast<std::size_t>(x + y * cols)])
                    {
                        changed = true;
                        break;
                    }
            if (!changed)
                continue;
            for (int row = 0; row < 8; ++row)
                for (int column = 0; column < 8; ++column)
                {
                    const int x = x0 + column;
                    const int y = y0 + row;
                    // Cells of a partial quad that lie beyond the grid's edge are sent as 0.
                    const bool inside = x < cols && y < rows;
                    quad[static_cast<std::size_t>(column + row * 8)] = static_cast<std::uint8_t>(
                        inside ? desiredLevels[static_cast<std::size_t>(x + y * cols)] : 0);
                }
            if (!device->writeLevelMap(static_cast<unsigned>(x0), static_cast<unsigned>(y0), quad))
                continue; // the sent levels stay: the quad goes again next frame
            // Recording what was sent lets the next frame skip quads that have not changed.
            for (int y = y0; y < std::min(y0 + 8, rows); ++y)
                for (int x = x0; x < std::min(x0 + 8, cols); ++x)
                    sentLevels[static_cast<std::size_t>(x + y * cols)] =
                        desiredLevels[static_cast<std::size_t>(x + y * cols)];
        }
}

void MonomeRuntime::releaseHeldKeys()
{
    // Copy first: a callback must never see the set change under it.
    const std::vector<std::uint64_t> held(heldKeys.begin(), heldKeys.end());
    heldKeys.clear();
    if (!keyCallback)
        return;
    for (const std::uint64_t key : held)
        keyCallback(static_cast<unsigned>(key >> 32), static_cast<unsigned>(key & 0xffffffffu), false);
}

void MonomeRuntime::disconnect()
{
    // Held keys are released first, then the device is darkened and closed and the buffers
    // emptied; publishing available without a device sends run back to scanning.
    releaseHeldKeys();
    closeDevice();
    clearSessionState();
    publish(true, nullptr);
    log("[monome] disconnected");
}

void MonomeRuntime::closeDevice()
{
    if (device != nullptr)
    {
        // The grid is darkened before closing so no LEDs stay lit after the session ends.
        device->darken();
        device->close();
    }
    device.reset();
    deviceInfo.reset();
}

void MonomeRuntime::clearSessionState()
{
    // With cols and rows at 0, handleKey rejects every key until the next session sets the size
    // again.
    cols = 0;
    rows = 0;
    ripples.clear();
    sentLevels.clear();
    desiredLevels.clear();
    rippleField.clear();
    brightness.clear();
    pendingKeys.clear();
}

} // namespace vesk
