// Several boards on one port: the simulated bus, listing the attached boards
// and choosing one by path, location or serial number.
#include <gtest/gtest.h>

#include <thread>

#include "link/Discovery.h"
#include "sim/SimBus.h"

using namespace halvix;

namespace {

// A text that does not parse fails the test but still returns whatever was read, so a caller that
// indexes the list checks its size first.
std::vector<SimOptions> Boards(const std::string& text) {
  std::vector<SimOptions> boards;
  std::string error;
  EXPECT_TRUE(ParseSimBoards(text, boards, error)) << error;
  return boards;
}

}  // namespace

TEST(SimBoards, EachPartIsOneBoardWithItsOwnOptions) {
  // A slash parts the boards, a comma the options of one board and a semicolon the faults of one
  // option.
  const auto boards = Boards("latency-ms=0/id=0x01812100,fault=short@7;stall@9/serial=AB-12_x");
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0].latencyMs, 0);
  EXPECT_EQ(boards[1].deviceId, 0x01812100u);
  EXPECT_EQ(boards[1].faults.size(), 2u);
  EXPECT_TRUE(boards[0].faults.empty());
  EXPECT_EQ(boards[2].serial, "AB-12_x");
  EXPECT_EQ(Boards("").size(), 1u);
}

TEST(SimBoards, RefusalsNameTheBoard) {
  struct Case {
    const char* text;
    const char* says;
  };
  for (const Case& c : {Case{"latency-ms=0/bogus=1", "board 2: unknown simulator option"},
                        Case{"serial=a b", "bad serial"}, Case{"serial=", "bad serial"},
                        Case{"plug-ms=-1", "bad number"},
                        Case{"id=1/id=2,id=3", "board 2: simulator option 'id' given twice"}}) {
    std::vector<SimOptions> boards;
    std::string error;
    EXPECT_FALSE(ParseSimBoards(c.text, boards, error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
  }
  std::string many;
  for (std::size_t i = 0; i <= kSimMaxBoards; ++i) many += i == 0 ? "" : "/";
  std::vector<SimOptions> boards;
  std::string error;
  EXPECT_FALSE(ParseSimBoards(many, boards, error));
}

TEST(SimBoards, DeviceTableHasEachIdOnce) {
  const std::string table = SimDeviceTable(Boards("id=0x01812000/id=0x01812000/id=0x01812100"));
  // Equal first and last positions mean the section does not occur twice, although two boards
  // share the id.
  EXPECT_EQ(table.find("[0x01812000]"), table.rfind("[0x01812000]"));
  EXPECT_NE(table.find("[0x01812100]"), std::string::npos);
}

TEST(BoardList, ListsEveryBoardWithItsLocationAndSerial) {
  SimBus bus(Boards("serial=FIRST/latency-ms=0"));
  // The keyboard has other ids and must be left out, so two entries are expected and not three.
  // The second board cannot be opened, yet it stays in the list with openable false.
  bus.Board(1).AddOtherDevice("/dev/hidraw-keyboard", 0x046D, 0xC31C);
  bus.Board(1).SetOpenFails(true);
  const std::vector<BoardInfo> boards = ListBoards(bus, /*tryOpen=*/true);
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].path, "/dev/hidraw-sim0");
  EXPECT_EQ(boards[0].details.location, "9-1");
  EXPECT_EQ(boards[0].details.serial, "FIRST");
  EXPECT_TRUE(boards[0].openable);
  EXPECT_EQ(boards[1].details.location, "9-2");
  EXPECT_EQ(boards[1].details.serial, "SIM2");
  EXPECT_FALSE(boards[1].openable);
}

TEST(BoardList, SelectorsMatchPathLocationOrSerialWhole) {
  SimBus bus(Boards("serial=9-2/serial=B"));
  const std::vector<BoardInfo> boards = ListBoards(bus, false);
  struct Case {
    const char* selector;
    std::vector<std::string> paths;
  };
  // The first board sits at 9-1 with serial 9-2, the second at 9-2 with serial B. Part of a
  // location, such as 9-, matches nothing, and neither does an empty selector.
  for (const Case& c : {
           Case{"/dev/hidraw-sim1", {"/dev/hidraw-sim1"}},
           Case{"9-1", {"/dev/hidraw-sim0"}},
           Case{"B", {"/dev/hidraw-sim1"}},
           // One board's serial is the other's location: both match.
           Case{"9-2", {"/dev/hidraw-sim0", "/dev/hidraw-sim1"}},
           Case{"9-", {}},
           Case{"", {}},
       }) {
    std::vector<std::string> paths;
    for (const BoardInfo& b : MatchBoards(boards, c.selector)) paths.push_back(b.path);
    EXPECT_EQ(paths, c.paths) << c.selector;
  }
}

TEST(BoardList, ABoardWithReplugTimeComesBack) {
  SimBus bus(Boards("replug-ms=50"));
  bus.Board(0).Unplug();
  EXPECT_TRUE(ListBoards(bus, false).empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling ends as soon as the board is back. The 10 seconds only bound a failure, and the check
  // after the loop decides.
  while (ListBoards(bus, false).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ListBoards(bus, false).size(), 1u);
}

TEST(BoardList, ABoardWithPlugTimeAppearsLater) {
  SimBus bus(Boards("latency-ms=0/plug-ms=100"));
  EXPECT_EQ(ListBoards(bus, false).size(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The first board is there from the start, so the loop waits for a count of two; a list that is
  // merely not empty would end it at once.
  while (ListBoards(bus, false).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ListBoards(bus, false).size(), 2u);
}
