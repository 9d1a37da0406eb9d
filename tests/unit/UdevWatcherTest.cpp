#include <gtest/gtest.h>

#include <string>

#include "platform/udev/UdevWatcher.h"

using namespace halvix;

namespace {

// No hidraw device exists here, but setting up the monitor must either work
// and yield a descriptor to watch, or fail cleanly without one.
TEST(UdevWatcher, StartsWithADescriptorOrFailsCleanly) {
  UdevWatcher watcher;
  EXPECT_EQ(watcher.Fd(), -1);
  watcher.DispatchPending();  // harmless before Start

  int events = 0;
  const bool started = watcher.Start([&](DeviceWatcher::Event, const std::string&) { ++events; });
  if (started) {
    EXPECT_GE(watcher.Fd(), 0);
    watcher.DispatchPending();  // returns at once when nothing is waiting
  } else {
    EXPECT_EQ(watcher.Fd(), -1);
  }
  EXPECT_EQ(events, 0);
}

}  // namespace
