/*
 * Builds the list from each node's uevent text, sorted by node number; a node that vanishes midway
 * yields no IDs and is skipped.
 */
#include "platform/hidapi/SysfsHidraw.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace halvix {

std::vector<SysfsHidraw> ListHidraw(const std::filesystem::path& classDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> nodes;
  std::error_code error;
  // With an error code nothing throws here: an unreadable directory gives an empty list.
  for (fs::directory_iterator it(classDir, error), end; !error && it != end; it.increment(error))
    nodes.push_back(it->path().filename().string());
  // hidraw2 before hidraw10.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    // Names of equal length compare digit by digit, which matches numeric order.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<SysfsHidraw> list;
  for (const std::string& node : nodes) {
    std::ifstream uevent(classDir / node / "device" / "uevent");
    unsigned bus = 0, vendor = 0, product = 0;
    bool identified = false;
    SysfsHidraw entry;
    for (std::string line; std::getline(uevent, line);) {
      // Skips the 7-character prefix; "0003:00001234:00005678" gives vendor 0x1234 and product
      // 0x5678, and fewer than three fields leaves the node out.
      if (line.rfind("HID_ID=", 0) == 0)
        identified = std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &vendor, &product) == 3;
      else if (line.rfind("HID_UNIQ=", 0) == 0)
        entry.serial = line.substr(9);
    }
    if (!identified) continue;
    entry.path = "/dev/" + node;
    entry.vendorId = static_cast<std::uint16_t>(vendor & 0xFFFF);
    entry.productId = static_cast<std::uint16_t>(product & 0xFFFF);
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace halvix
