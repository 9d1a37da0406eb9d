// The generated udev rule, as a real kernel needs it: the virtual board of
// halvix-board has no USB device above its HID device, so only a match on the
// HID device's own name (bus:VENDOR:PRODUCT.N, upper-case hex) reaches it.
// scripts/vm-test.sh checks in a guest with udevd that the node gets the tag.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

TEST(UdevRule, MatchesTheHidDeviceByItsKernelNameAndTheUsbDeviceByItsIds) {
  std::ifstream file(HALVIX_UDEV_RULE);
  ASSERT_TRUE(file) << HALVIX_UDEV_RULE;
  std::stringstream text;
  text << file.rdbuf();
  char hidName[64];
  std::snprintf(hidName, sizeof hidName, "KERNELS==\"0003:%04X:%04X.*\"",
                static_cast<unsigned>(HALVIX_VENDOR_ID), static_cast<unsigned>(HALVIX_PRODUCT_ID));
  char usbIds[96];
  std::snprintf(usbIds, sizeof usbIds, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"",
                static_cast<unsigned>(HALVIX_VENDOR_ID), static_cast<unsigned>(HALVIX_PRODUCT_ID));
  std::size_t lines = 0;
  for (std::string line; std::getline(text, line);) {
    if (line.empty() || line[0] == '#') continue;
    ++lines;
    EXPECT_NE(line.find("KERNEL==\"hidraw*\""), std::string::npos) << line;
    EXPECT_NE(line.find("TAG+=\"uaccess\""), std::string::npos) << line;
    EXPECT_TRUE(line.find(hidName) != std::string::npos || line.find(usbIds) != std::string::npos)
        << line;
  }
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(text.str().find(hidName), std::string::npos) << text.str();
}
