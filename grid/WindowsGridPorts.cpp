// Candidate grid ports on Windows: VESK_GRID_PORTS first (separated by ';',
// since ':' belongs to Windows paths), then the "PortName" of every present
// COM-port device, sorted as byte strings.
#include "GridPortList.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>

namespace vesk
{
namespace
{

// GUID_DEVINTERFACE_COMPORT
constexpr GUID comPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

std::vector<std::string> presentComPorts()
{
    std::vector<std::string> names;
    const HDEVINFO devices =
        ::SetupDiGetClassDevsA(&comPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    // The loop ends when SetupDiEnumDeviceInfo fails, which happens once the index passes the last
    // device.
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index)
    {
        const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        char name[256] = {};
        DWORD size = sizeof(name) - 1; // keeps a terminating NUL even for an unterminated value
        DWORD type = 0;
        // Only a non-empty REG_SZ value counts as a port name; a device whose key lacks the value
        // or stores another type is skipped.
        if (::RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && name[0] != '\0')
            names.emplace_back(name);
        ::RegCloseKey(key);
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    // Sorting puts equal names next to each other, so std::unique can then drop every duplicate;
    // the order is byte-wise, so "COM10" comes before "COM3".
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace

// Ports from the variable come first, in the order given, then the present COM ports; addOnce
// drops empty names and repeats, so a port in both lists keeps its place from the variable.
std::vector<std::string> listGridPorts()
{
    std::vector<std::string> ports;
    auto addOnce = [&ports](std::string port)
    {
        if (!port.empty() && std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(std::move(port));
    };
    const char* extra = std::getenv(gridPortsVariable);
    std::string_view rest = extra != nullptr ? extra : "";
    // For "COM5;;COM7" the pieces are "COM5", "" and "COM7"; the empty piece is skipped, and a
    // trailing ';' adds nothing.
    while (!rest.empty())
    {
        const auto separator = rest.find(';');
        addOnce(std::string(rest.substr(0, separator)));
        rest = separator == std::string_view::npos ? std::string_view{} : rest.substr(separator + 1);
    }
    for (std::string& port : presentComPorts())
        addOnce(std::move(port));
    return ports;
}

} // namespace vesk
