// USB serial numbers from sysfs: /sys/class/tty/NAME/device, then up to the
// USB device directory (an FTDI port sits two levels below it, a CDC-ACM
// interface one).
#include "UsbSerialNumber.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace vesk
{

std::string usbSerialNumber(const std::string& portPath, const std::string& sysRoot)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path node = fs::canonical(portPath, error);
    if (error)
        return {};
    fs::path dir =
        fs::canonical(fs::path(sysRoot) / "class" / "tty" / node.filename() / "device", error);
    if (error)
        return {};

    // A few levels are enough for both drivers; the bound keeps a strange
    // tree from walking up to the root.
    for (int level = 0; level < 4 && dir.has_relative_path(); ++level, dir = dir.parent_path())
    {
        if (!fs::exists(dir / "idVendor", error))
            continue;
        std::ifstream file(dir / "serial");
        std::string serial;
        std::getline(file, serial);
        while (!serial.empty() && (serial.back() == '\r' || serial.back() == ' '))
            serial.pop_back();
        return serial;
    }
    return {};
}

} // namespace vesk
