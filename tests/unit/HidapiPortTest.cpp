#include <gtest/gtest.h>

#include <cstdint>

#include "platform/hidapi/HidapiPort.h"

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
