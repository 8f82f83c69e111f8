// The Windows serial port: a COM port opened without sharing (Windows grants
// one handle per COM port, so a second program gets "access denied"), raw
// 115200 8N1, reads that wait for the first byte through the port's
// time-outs.
#include "SerialPort.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

namespace vesk
{
namespace
{

// A write the driver does not take within this time means the device has
// stopped reading (a whole 8 x 8 level map takes about 3 ms at 115200 baud).
constexpr DWORD writeTimeoutMs = 250;

std::string lastErrorText(const std::string& what, DWORD error)
{
    char buffer[256] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          error, 0, buffer, sizeof(buffer), nullptr);
    std::string text(buffer, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return what + ": " + (text.empty() ? "error " + std::to_string(error) : text);
}

/// "COM3" opens as "\\.\COM3" (needed from COM10 on); other paths stay.
std::string devicePathFor(const std::string& port)
{
    if (port.rfind("\\\\.\\", 0) == 0)
        return port;
    return "\\\\.\\" + port;
}

class WindowsSerialPort final : public SerialPort
{
public:
    WindowsSerialPort(HANDLE handle, std::string path) : handle(handle), portPath(std::move(path)) {}
    ~WindowsSerialPort() override { close(); }

    WindowsSerialPort(const WindowsSerialPort&) = delete;
    WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

    SerialReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override
    {
        if (handle == INVALID_HANDLE_VALUE)
            return {false, 0};
        if (buffer.empty())
            return {true, 0};
        // ReadIntervalTimeout MAXDWORD with a total multiplier of MAXDWORD:
        // return at once with what is there, or wait up to the constant for
        // the first byte and return as soon as one arrives.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = timeout.count() > 0 ? MAXDWORD : 0;
        timeouts.ReadTotalTimeoutConstant =
            timeout.count() > 0 ? static_cast<DWORD>(std::min<long long>(timeout.count(), MAXDWORD - 1)) : 0;
        timeouts.WriteTotalTimeoutConstant = writeTimeoutMs;
        if (!::SetCommTimeouts(handle, &timeouts))
            return {false, 0};
        DWORD got = 0;
        if (!::ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return {false, 0}; // an unplugged adapter fails its reads
        return {true, static_cast<std::size_t>(got)};
    }

    bool write(std::span<const std::uint8_t> bytes) override
    {
        std::size_t done = 0;
        while (handle != INVALID_HANDLE_VALUE && done < bytes.size())
        {
            DWORD put = 0;
            if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr) ||
                put == 0)
                return false; // failed, or the write time-out passed
            done += put;
        }
        return done == bytes.size();
    }

    void close() override
    {
        if (handle == INVALID_HANDLE_VALUE)
            return;
        ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }

    const std::string& path() const override { return portPath; }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string portPath;
};

} // namespace

SerialOpenResult openSerialPort(const std::string& path)
{
    SerialOpenResult result;
    const HANDLE handle = ::CreateFileA(devicePathFor(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const DWORD error = ::GetLastError();
        result.error = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SerialOpenError::notFound
                       : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                           ? SerialOpenError::busy
                           : SerialOpenError::failed;
        result.reason = lastErrorText("cannot open " + path, error);
        return result;
    }

    auto fail = [&](const std::string& what)
    {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        result.error = SerialOpenError::failed;
        result.reason = lastErrorText(what, error);
        return std::move(result);
    };

    DCB settings{};
    settings.DCBlength = sizeof(settings);
    if (!::GetCommState(handle, &settings))
        return fail(path + " is not a serial port");
    settings.BaudRate = CBR_115200;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fNull = FALSE;
    settings.fAbortOnError = FALSE;
    if (!::SetCommState(handle, &settings))
        return fail("cannot set up " + path);
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

    result.port = std::make_unique<WindowsSerialPort>(handle, path);
    return result;
}

} // namespace vesk
