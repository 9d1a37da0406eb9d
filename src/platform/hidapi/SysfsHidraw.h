#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvix {

// One hidraw node as the HID layer describes it in sysfs.
struct SysfsHidraw {
  std::string path;  // "/dev/hidraw3"
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string serial;
};

// The hidraw nodes listed in `classDir` (/sys/class/hidraw), in the kernel's
// numbering, each with the IDs and serial number of its HID device (HID_ID,
// HID_UNIQ: what hidapi reports too). A node whose device has gone, or whose
// uevent names no IDs, is left out: boards leave the bus while the list is
// being read, and that must never be more than a shorter list.
std::vector<SysfsHidraw> ListHidraw(const std::filesystem::path& classDir);

}  // namespace halvix
