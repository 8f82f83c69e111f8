// Candidate grid ports: VESK_GRID_PORTS first, then /dev/ttyUSB* and
// /dev/ttyACM* sorted.
#include "GridPortList.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vesk
{

std::vector<std::string> listGridPorts(std::string_view extraPorts,
                                       const std::string& deviceDirectory)
{
    std::vector<std::string> ports;
    auto addOnce = [&ports](std::string path)
    {
        if (!path.empty() && std::find(ports.begin(), ports.end(), path) == ports.end())
            ports.push_back(std::move(path));
    };

    while (!extraPorts.empty())
    {
        const auto colon = extraPorts.find(':');
        addOnce(std::string(extraPorts.substr(0, colon)));
        extraPorts =
            colon == std::string_view::npos ? std::string_view{} : extraPorts.substr(colon + 1);
    }

    std::vector<std::string> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(deviceDirectory, error), end; !error && it != end;
         it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (name.starts_with("ttyUSB") || name.starts_with("ttyACM"))
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    for (auto& path : found)
        addOnce(std::move(path));
    return ports;
}

#ifndef _WIN32 // Windows lists its COM ports through SetupAPI (WindowsGridPorts.cpp)
std::vector<std::string> listGridPorts()
{
    const char* extra = std::getenv(gridPortsVariable);
    return listGridPorts(extra != nullptr ? extra : "", "/dev");
}
#endif

} // namespace vesk
