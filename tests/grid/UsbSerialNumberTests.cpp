// USB serial numbers from a sysfs tree laid out as Linux lays out an FTDI
// port and a CDC-ACM port; a pseudo-terminal has none.
#include "PtyPair.h"
#include "UsbSerialNumber.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vesk
{
namespace
{

namespace fs = std::filesystem;

TEST(UsbSerialNumber, ReadsTheSerialOfTheNearestUsbDevice)
{
    const fs::path root = fs::temp_directory_path() / ("vesk-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto file = [](const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    // The hub has a serial too: it must never be taken for the grid's.
    const fs::path hub = root / "devices" / "usb1";
    file(hub / "idVendor", "1d6b\n");
    file(hub / "serial", "0000:00:14.0\n");
    // FTDI: device 1-1, interface 1-1:1.0, port ttyUSB0.
    file(hub / "1-1" / "idVendor", "0403\n");
    file(hub / "1-1" / "serial", "m1000123\n");
    fs::create_directories(hub / "1-1" / "1-1:1.0" / "ttyUSB0");
    // CDC-ACM without a serial: device 1-2, interface 1-2:1.0.
    file(hub / "1-2" / "idVendor", "16c0\n");
    fs::create_directories(hub / "1-2" / "1-2:1.0");
    fs::create_directories(root / "class" / "tty" / "ttyUSB0");
    fs::create_directories(root / "class" / "tty" / "ttyACM0");
    fs::create_directory_symlink(hub / "1-1" / "1-1:1.0" / "ttyUSB0",
                                 root / "class/tty/ttyUSB0/device");
    fs::create_directory_symlink(hub / "1-2" / "1-2:1.0", root / "class/tty/ttyACM0/device");
    // The device nodes, and a by-id style link to one.
    file(root / "dev" / "ttyUSB0", "");
    file(root / "dev" / "ttyACM0", "");
    fs::create_symlink(root / "dev" / "ttyUSB0", root / "dev" / "usb-monome-if00-port0");

    EXPECT_EQ(usbSerialNumber((root / "dev/ttyUSB0").string(), root.string()), "m1000123");
    EXPECT_EQ(usbSerialNumber((root / "dev/usb-monome-if00-port0").string(), root.string()),
              "m1000123");
    EXPECT_EQ(usbSerialNumber((root / "dev/ttyACM0").string(), root.string()), "");
    EXPECT_EQ(usbSerialNumber((root / "dev/ttyUSB9").string(), root.string()), "");
    fs::remove_all(root);

    test::PtyPair pty;
    ASSERT_TRUE(pty.valid());
    EXPECT_EQ(usbSerialNumber(pty.slavePath), "");
}

} // namespace
} // namespace vesk
