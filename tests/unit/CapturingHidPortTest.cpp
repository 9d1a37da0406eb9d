#include <gtest/gtest.h>

#include <sstream>

#include "link/CapturingHidPort.h"
#include "sim/SimHidPort.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "T+12 out 65 ..." without the time stamp.
std::string WithoutTime(const std::string& line) {
  EXPECT_EQ(line.rfind("T+", 0), 0u) << line;
  return line.substr(line.find(' ') + 1);
}

TEST(CapturingHidPort, WritesOneLinePerReportAndOnePerRunOfTimeouts) {
  SimOptions options;
  options.latencyMs = 0;
  options.faults = {SimFault{SimFault::Kind::Unplug, 2}};
  SimHidPort sim(options);
  std::ostringstream out;
  CapturingHidPort port(sim, out);
  EXPECT_EQ(port.Enumerate(), sim.Enumerate());

  {
    auto device = port.Open(sim.BoardPath());
    ASSERT_NE(device, nullptr);
    HidReport request;
    BuildRequest(request, GetVersion, 1);
    ASSERT_EQ(device->Write(request.data(), request.size(), 100).status, HidIo::Status::Done);
    HidReport answer{};
    ASSERT_EQ(device->Read(answer.data(), answer.size(), 1000).status, HidIo::Status::Done);
    for (int i = 0; i < 3; ++i) device->Read(answer.data(), answer.size(), 1);
    device->Write(request.data(), request.size(), 100);  // pulls the board out
    device->Read(answer.data(), answer.size(), 1);
  }
  EXPECT_EQ(port.Open(sim.BoardPath()), nullptr);

  const auto zeros = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " 00";
    return text;
  };
  const std::vector<std::string> expected = {
      "open /dev/hidraw-sim0",
      "out 65 00 A6 00 00 00 01 00 00 00" + zeros(56),
      // checksum 0xA6 + 1, packet number 2, version 0x27
      "in 65 00 A7 00 00 00 02 00 00 00 27" + zeros(55),
      "in timeout",
      "out failed 19",
      "in failed 19",
      "close",
      "open failed /dev/hidraw-sim0",
  };
  const auto lines = Lines(out.str());
  ASSERT_EQ(lines.size(), expected.size()) << out.str();
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(WithoutTime(lines[i]), expected[i]);
}

}  // namespace
