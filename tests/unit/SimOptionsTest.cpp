#include <gtest/gtest.h>

#include "sim/SimOptions.h"

using namespace halvix;

namespace {

using K = SimFault::Kind;

// Reduces the faults to kind and request number, in list order, so that a whole list compares with
// one ==. The repeat count is left out and needs its own check.
std::vector<std::pair<K, std::uint32_t>> Faults(const SimOptions& options) {
  std::vector<std::pair<K, std::uint32_t>> faults;
  for (const auto& f : options.faults) faults.emplace_back(f.kind, f.index);
  return faults;
}

TEST(SimOptions, ParsesEveryKey) {
  SimOptions options;
  std::string error;
  // One text covers the loose spellings as well: blanks around names and values, hex and decimal
  // numbers, and empty entries from ",," or a trailing ";". Inside one fault value ";" separates
  // several faults, and a further fault= adds to the list instead of replacing it.
  ASSERT_TRUE(ParseSimOptions(
      " id=0x01812FFF, version=7,config0=0xFFFFFFFD,config1=4096,flash-kb=64,erase-ms=0,"
      "latency-ms=2,late-ms=0x10,fault=short@7;stall@20;,fault= badsum @ 3,,fault=stale@12x3",
      options, error))
      << error;
  EXPECT_EQ(options.deviceId, 0x01812FFFu);
  EXPECT_EQ(options.version, 7);
  EXPECT_EQ(options.config0, 0xFFFFFFFDu);
  EXPECT_EQ(options.config1, 4096u);
  EXPECT_EQ(options.flashKb, 64u);
  EXPECT_EQ(options.eraseMs, 0);
  EXPECT_EQ(options.latencyMs, 2);
  EXPECT_EQ(options.lateMs, 16);
  EXPECT_EQ(Faults(options), (std::vector<std::pair<K, std::uint32_t>>{
                                 {K::Short, 7}, {K::Stall, 20}, {K::BadSum, 3}, {K::Stale, 12}}));
  // The "x3" after the request number in "stale@12x3" ends up here, not in the index, which stays
  // 12.
  EXPECT_EQ(options.faults.back().repeat, 3u);
}

TEST(SimOptions, ABoardThatResetsOnDisconnectAndAWriteThatHangs) {
  // Three states have to stay apart: -1 when the key is absent, 200 when it stands without a
  // value, and a given number, where 0 is a real setting and not the same as absent.
  const std::pair<const char*, int> cases[] = {{"", -1},
                                               {"reset-on-disconnect", 200},
                                               {"reset-on-disconnect=0", 0},
                                               {" reset-on-disconnect = 50 ", 50}};
  for (const auto& [text, resetMs] : cases) {
    SCOPED_TRACE(text);
    SimOptions options;
    std::string error;
    ASSERT_TRUE(ParseSimOptions(text, options, error)) << error;
    EXPECT_EQ(options.resetOnDisconnectMs, resetMs);
  }
  SimOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimOptions("hang-ms=250,fault=hang@4", options, error)) << error;
  EXPECT_EQ(options.hangMs, 250);
  EXPECT_EQ(Faults(options), (std::vector<std::pair<K, std::uint32_t>>{{K::Hang, 4}}));
}

TEST(SimOptions, EmptyTextGivesTheDefaults) {
  SimOptions options;
  // Neither value is a default left untouched, so the checks below pass only if parsing an empty
  // text resets the number and clears the list.
  options.eraseMs = 5;
  options.faults = {SimFault{}};
  std::string error;
  ASSERT_TRUE(ParseSimOptions("", options, error));
  EXPECT_EQ(options.eraseMs, SimOptions{}.eraseMs);
  EXPECT_TRUE(options.faults.empty());
}

TEST(SimOptions, EveryFaultKindHasAName) {
  // The list is written by hand, so a new kind is covered only once it is added here.
  for (K kind : {K::Silent, K::Short, K::BadSum, K::Stale, K::Late, K::Unplug, K::Stall, K::Corrupt,
                 K::Hang}) {
    K parsed = K::Silent;
    ASSERT_TRUE(ParseFaultKind(FaultKindName(kind), parsed)) << FaultKindName(kind);
    EXPECT_EQ(parsed, kind);
  }
}

TEST(SimOptions, RefusesBadTextWithASentenceAndKeepsTheOptions) {
  const std::pair<const char*, const char*> cases[] = {
      {"x=1", "unknown simulator option 'x'"},
      {"erase-ms=abc", "bad number in 'erase-ms=abc' (at most 2147483647)"},
      {"erase-ms=-1", "bad number in 'erase-ms=-1' (at most 2147483647)"},
      {"version=0x100", "bad number in 'version=0x100' (at most 255)"},
      {"id=0x", "bad number in 'id=0x' (at most 4294967295)"},
      {"id=0x1FFFFFFFF", "bad number in 'id=0x1FFFFFFFF' (at most 4294967295)"},
      {"flash-kb=16385", "bad number in 'flash-kb=16385' (at most 16384)"},
      {"latency-ms=", "missing value in 'latency-ms='"},
      {"id", "missing value in 'id'"},
      {"fault", "missing value in 'fault'"},
      {"fault=zap@3",
       "unknown fault kind 'zap' (known: silent, short, badsum, stale, late, unplug, stall, "
       "corrupt, hang)"},
      {"hang-ms=600001", "bad number in 'hang-ms=600001' (at most 600000)"},
      {"reset-on-disconnect=", "missing value in 'reset-on-disconnect='"},
      {"fault=short", "bad fault 'short' (expected KIND@N, for example short@7)"},
      {"fault=short@0", "bad request number in fault 'short@0' (counts from 1)"},
      {"fault=short@x", "bad request number in fault 'short@x' (counts from 1)"},
      // A second value would replace the first unseen.
      {"id=1,id=2", "simulator option 'id' given twice"},
      {"latency-ms=0, latency-ms = 0", "simulator option 'latency-ms' given twice"},
      {"serial=a,erase-ms=5,serial=b", "simulator option 'serial' given twice"},
      {"reset-on-disconnect,reset-on-disconnect=50",
       "simulator option 'reset-on-disconnect' given twice"},
  };
  for (const auto& [text, sentence] : cases) {
    SCOPED_TRACE(text);
    SimOptions options;
    options.eraseMs = 5;
    std::string error;
    EXPECT_FALSE(ParseSimOptions(text, options, error));
    EXPECT_EQ(error, sentence);
    EXPECT_EQ(options.eraseMs, 5);
  }
}

}  // namespace
