// What a device notification says, as the window receives it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/WinApi.h"
//
#include <dbt.h>

#include "platform/win32/Win32DeviceWatcher.h"

using namespace halvix;

namespace {

// A DEV_BROADCAST_DEVICEINTERFACE_W carrying `name`, as Windows lays it out.
std::vector<std::uint8_t> Broadcast(DWORD type, const std::wstring& name) {
  // The structure declares its name as an array of one character, so the real length is counted
  // from the name's offset, not from sizeof. For "abcdef" that is 28 bytes before the name plus 7
  // characters of 2 bytes, 42 in all.
  const std::size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  std::vector<std::uint8_t> block(offset + (name.size() + 1) * sizeof(wchar_t), 0);
  auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(block.data());
  header->dbch_size = static_cast<DWORD>(block.size());
  header->dbch_devicetype = type;
  std::memcpy(block.data() + offset, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  return block;
}

// The result points into the vector's own storage, so the block must outlive the call and must not
// be resized before it.
LPARAM Data(std::vector<std::uint8_t>& block) {
  return reinterpret_cast<LPARAM>(block.data());
}

TEST(DeviceChange, ArrivalAndRemovalCarryThePathInUtf8) {
  // The é is one UTF-16 unit here and the two bytes C3 A9 in the expected path, so a plain
  // narrowing of characters would fail.
  auto block = Broadcast(DBT_DEVTYP_DEVICEINTERFACE, L"\\\\?\\HID#VID_1209&PID_0001#\u00e9#{x}");
  const auto arrival = ParseDeviceChange(DBT_DEVICEARRIVAL, Data(block));
  ASSERT_TRUE(arrival);
  EXPECT_EQ(arrival->first, DeviceWatcher::Event::Arrival);
  EXPECT_EQ(arrival->second, "\\\\?\\HID#VID_1209&PID_0001#\xc3\xa9#{x}");
  const auto removal = ParseDeviceChange(DBT_DEVICEREMOVECOMPLETE, Data(block));
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->first, DeviceWatcher::Event::Removal);
}

TEST(DeviceChange, OtherEventsAndDeviceKindsSayNothing) {
  auto interfaceBlock = Broadcast(DBT_DEVTYP_DEVICEINTERFACE, L"\\\\?\\hid#x");
  // Differs from an accepted block in its device type, which has to be checked before a name is
  // read.
  auto volume = Broadcast(DBT_DEVTYP_VOLUME, L"");
  EXPECT_FALSE(ParseDeviceChange(DBT_DEVICEQUERYREMOVE, Data(interfaceBlock)));
  // This event comes without data, so its zero must not be followed as a pointer; an arrival with
  // zero data is held to the same below.
  EXPECT_FALSE(ParseDeviceChange(DBT_DEVNODES_CHANGED, 0));
  EXPECT_FALSE(ParseDeviceChange(DBT_DEVICEARRIVAL, Data(volume)));
  EXPECT_FALSE(ParseDeviceChange(DBT_DEVICEARRIVAL, 0));
}

TEST(DeviceChange, ANameIsReadNoFurtherThanTheStructureSays) {
  auto block = Broadcast(DBT_DEVTYP_DEVICEINTERFACE, L"abcdef");
  // Cut the size to end after "abc", without a terminator inside it.
  auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(block.data());
  // The size now says 28 + 6 = 34 bytes, while "def" and the terminator still lie behind it in the
  // vector. A reader that looked for the terminator would return "abcdef" instead of "abc".
  header->dbch_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                         3 * sizeof(wchar_t));
  const auto change = ParseDeviceChange(DBT_DEVICEARRIVAL, Data(block));
  ASSERT_TRUE(change);
  EXPECT_EQ(change->second, "abc");
}

}  // namespace
