/*
 * Wraps a simulated board in a port that logs its traffic as text, then checks that log line by
 * line. The single test opens the board, exchanges one report, lets reads time out, loses the
 * board and fails to reopen it. Times differ between runs, so each line loses its leading number
 * before it is compared.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "link/CapturingHidPort.h"
#include "sim/SimHidPort.h"

using namespace halvix;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "12 > 00A6..." without the milliseconds.
std::string WithoutTime(const std::string& line) {
  // An empty line would pass the next check, where both searches find nothing, so a digit is asked
  // for first. For "12 > 00A6" both searches there give 2.
  EXPECT_NE(line.find_first_of("0123456789"), std::string::npos) << line;
  EXPECT_EQ(line.find_first_not_of("0123456789"), line.find(' ')) << line;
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
  // The device went out of scope just above, which puts "# close" ahead of the failed open in the
  // log.
  EXPECT_EQ(port.Open(sim.BoardPath()), nullptr);

  // Counts bytes, not digits: the reports below spell out 11 bytes and add 54 zero ones, 65 in
  // all.
  const auto zeros = [](int count) {
    return std::string(2 * static_cast<std::size_t>(count), '0');
  };
  const std::vector<std::string> expected = {
      "# open /dev/hidraw-sim0",
      "> 00A6000000010000000000" + zeros(54),
      // checksum 0xA6 + 1, packet number 2, version 0x27
      "< 00A7000000020000002700" + zeros(54),
      "# read timed out",
      "# write failed 19",
      "# read failed 19",
      "# close",
      "# open failed /dev/hidraw-sim0",
  };
  const auto lines = Lines(out.str());
  ASSERT_EQ(lines.size(), expected.size()) << out.str();
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(WithoutTime(lines[i]), expected[i]);
}

}  // namespace
