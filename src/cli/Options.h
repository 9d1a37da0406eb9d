#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/LinkTiming.h"

namespace halvix {

// halvix-cli's command line, checked as a whole: every option must belong to
// the command it is given with, every number must be finite and in range, and
// nothing may be given twice, so that no option is ever silently ignored.
struct Options {
  std::string command;  // "help", "version", "info", "list", "probe" or "flash"
  std::vector<std::string> positional;
  bool json = false;
  bool verbose = false;
  bool saveChecksum = false;
  bool simulate = false;
  std::string simOptions;
  std::string config;   // empty: not given
  std::string capture;  // empty: not given
  std::string out;      // empty: not given
  std::string log;      // empty: not given
  std::string device;   // empty: not given
  bool all = false;     // flash --all
  bool watch = false;   // flash --watch
  bool again = false;   // flash --watch --again
  bool probe = false;   // list --probe
  double waitSeconds = 0;
  double settleSeconds = 2;  // flash --watch --settle
  std::optional<LinkTiming> timing;
};

// The longest --wait, and the longest time limit of --time-limits.
inline constexpr double kMaxWaitSeconds = 86400;
inline constexpr double kMaxSettleSeconds = 3600;
inline constexpr int kMaxTimeLimitMs = 600000;

// The arguments after the program's name. Nothing, with a sentence in
// `error`, for a command line that is not valid.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

}  // namespace halvix
