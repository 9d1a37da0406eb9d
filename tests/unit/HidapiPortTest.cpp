#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/hidapi/HidapiPort.h"
#include "platform/hidapi/SysfsHidraw.h"

using namespace halvix;

namespace {

// /dev/null opens for reading and writing for everyone but is no hidraw
// node; handing such a path to hidapi brings the process down.
TEST(HidapiPort, RefusesAPathThatIsNoHidInterface) {
  HidapiPort port;
  std::uint16_t vendorId = 1;
  std::uint16_t productId = 1;

  EXPECT_FALSE(port.ReadAttributes("/dev/null", vendorId, productId));
  EXPECT_EQ(port.Open("/dev/null"), nullptr);
  EXPECT_EQ(port.LastOpenError(), "not a HID interface: /dev/null");
  EXPECT_FALSE(port.LastOpenDenied());
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A /sys/class/hidraw of our own: each node a folder whose device holds the
// uevent the HID layer writes (or none, for a board that left meanwhile).
class SysfsHidrawList : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("halvix-sysfs-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  void Node(const std::string& name, const char* uevent) {
    fs::create_directories(m_dir / name / "device");
    if (uevent != nullptr) std::ofstream(m_dir / name / "device" / "uevent") << uevent;
  }
  fs::path m_dir;
};

TEST_F(SysfsHidrawList, ListsEachNodeWithItsIdsAndSerialInTheKernelsOrder) {
  Node("hidraw10", "DRIVER=hid-generic\nHID_ID=0003:00001209:00000001\nHID_UNIQ=A1B2\n");
  Node("hidraw2", "HID_ID=0006:0000045E:000007A5\nHID_NAME=Keyboard\nHID_UNIQ=\n");
  const auto list = ListHidraw(m_dir);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "/dev/hidraw2");
  EXPECT_EQ(list[0].vendorId, 0x045E);
  EXPECT_EQ(list[0].productId, 0x07A5);
  EXPECT_EQ(list[0].serial, "");
  EXPECT_EQ(list[1].path, "/dev/hidraw10");
  EXPECT_EQ(list[1].vendorId, 0x1209);
  EXPECT_EQ(list[1].productId, 0x0001);
  EXPECT_EQ(list[1].serial, "A1B2");
}

// A board that leaves the bus while the list is read: its device and uevent
// are gone, or the uevent names no IDs. Only the boards still there are listed.
TEST_F(SysfsHidrawList, LeavesOutANodeWhoseDeviceHasGone) {
  Node("hidraw0", nullptr);
  Node("hidraw1", "HID_ID=0003:00001209:00000001\n");
  Node("hidraw3", "HID_NAME=half written\n");
  fs::create_directories(m_dir / "hidraw4");
  const auto list = ListHidraw(m_dir);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, "/dev/hidraw1");
  EXPECT_TRUE(ListHidraw(m_dir / "missing").empty());
}

}  // namespace
