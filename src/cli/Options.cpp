/*
 * Turns the argument list into an Options value, or into nothing and a one-sentence reason in
 * error. One pass over the arguments collects the command, the options and the remaining words
 * without judging whether they fit together, since options may come before the command. The checks
 * after it run from broad to narrow: help and version, a known command, options the command
 * accepts, options that exclude or need each other, and last the number of images. The first
 * problem found ends the parse. The set of option names seen serves both to refuse repeats and to
 * tell a given option from a default value.
 */
#include "cli/Options.h"

#include <charconv>
#include <set>

namespace halvix {

namespace {

const char* const kCommands[] = {"info", "list", "probe", "flash"};

bool IsCommand(const std::string& word) {
  for (const char* command : kCommands)
    if (word == command) return true;
  return false;
}

// Seconds as plain decimal digits with an optional fraction: no sign,
// exponent, hexadecimal, infinity or NaN.
bool ParseSeconds(const std::string& text, double& seconds, double most) {
  // This scan settles the form: at least one digit, at most one point, nothing after. "5", "5."
  // and ".5" pass; ".", "-1" and "1e3" do not. from_chars would accept the last two, so it only
  // does the conversion and reports values out of range.
  std::size_t i = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  }
  if (digits == 0 || i != text.size()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return ec == std::errc{} && end == text.data() + text.size() && seconds <= most;
}

bool ParseMilliseconds(std::string_view text, int& ms) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text must be consumed, so "50ms" and " 50" fail, as does an empty field. ms may
  // already be overwritten when this returns false.
  return ec == std::errc{} && end == text.data() + text.size() && ms >= 1 && ms <= kMaxTimeLimitMs;
}

bool ParseTimeLimits(const std::string& text, LinkTiming& timing) {
  int* fields[] = {&timing.writeMs, &timing.readMs, &timing.eraseReadMs};
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t comma = rest.find(',');
    const bool last = i == 2;
    // A comma must follow the first two fields and must not follow the third. "50,200" fails at
    // the second field and "1,2,3,4" at the third.
    if (last != (comma == std::string_view::npos)) return false;
    // For the last field comma is npos, and substr then takes all that is left.
    if (!ParseMilliseconds(rest.substr(0, comma), *fields[i])) return false;
    if (!last) rest.remove_prefix(comma + 1);
  }
  return true;
}

// Options that only some commands take, with the commands that take them.
struct Restriction {
  const char* option;
  // Whether the user gave the option, which for --wait and --settle cannot be read from their
  // values, because they have defaults.
  bool given;
  std::set<std::string> commands;
};

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  std::set<std::string> seen;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Refers to the argument itself, so it still names the option after value() has advanced i to
    // the next one.
    const std::string& a = args[i];
    // Every option but --help and --version, which end the run at once
    // whatever else is given, counts once.
    auto once = [&](const std::string& name) {
      if (seen.insert(name).second) return true;
      error = name + " given twice";
      return false;
    };
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (!once(name)) return std::nullopt;
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return std::nullopt;
      }
      // Takes the next argument as it stands, even if it begins with a dash: in "--out --json" the
      // file name is "--json". Advancing i keeps the loop from reading it again as an option.
      return args[++i];
    };
    auto fileValue = [&](const std::string& name) -> std::optional<std::string> {
      auto v = value(name);
      // An empty name is refused here, which lets the later checks treat an empty string as "not
      // given".
      if (v && v->empty()) {
        error = name + " needs a file name";
        return std::nullopt;
      }
      return v;
    };

    // A lone "-" counts as a word, not as an option. The first word is the command and later ones
    // are positional; after "--" words are positional only, so the command has to come before it.
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      if (o.command.empty() && !optionsEnded)
        o.command = a;
      else
        o.positional.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "--json" || a == "--save-checksum") {
      if (!once(a)) return std::nullopt;
      (a == "--json" ? o.json : o.saveChecksum) = true;
    } else if (a == "--verbose" || a == "-v") {
      // Both spellings are one option.
      if (!once("--verbose")) return std::nullopt;
      o.verbose = true;
    } else if (a == "--all" || a == "--watch" || a == "--again" || a == "--probe") {
      if (!once(a)) return std::nullopt;
      (a == "--all" ? o.all : a == "--watch" ? o.watch : a == "--again" ? o.again : o.probe) = true;
    } else if (a == "--device") {
      auto v = value(a);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "--device needs a device path, USB location or serial number";
        return std::nullopt;
      }
      o.device = *v;
    } else if (a == "--simulate" || a.rfind("--simulate=", 0) == 0) {
      if (!once("--simulate")) return std::nullopt;
      o.simulate = true;
      // "--simulate" has 10 characters, so anything longer has the "=" and its text starts at
      // index 11. "--simulate=" gives an empty text, the same as without "=".
      if (a.size() > 10) o.simOptions = a.substr(11);
    } else if (a == "--time-limits") {
      auto v = value(a);
      if (!v) return std::nullopt;
      // Parsed into a local value, so that o.timing is set only when all three limits are valid.
      LinkTiming t;
      if (!ParseTimeLimits(*v, t)) {
        error = "--time-limits needs WRITE,READ,ERASE in milliseconds, each from 1 to " +
                std::to_string(kMaxTimeLimitMs) + ", not '" + *v + "'";
        return std::nullopt;
      }
      o.timing = t;
    } else if (a == "--wait" || a == "--settle") {
      auto v = value(a);
      if (!v) return std::nullopt;
      const double most = a == "--wait" ? kMaxWaitSeconds : kMaxSettleSeconds;
      if (!ParseSeconds(*v, a == "--wait" ? o.waitSeconds : o.settleSeconds, most)) {
        error = a + " needs a number of seconds from 0 to " +
                std::to_string(static_cast<int>(most)) + ", not '" + *v + "'";
        return std::nullopt;
      }
    } else if (a == "--config" || a == "--capture" || a == "--out" || a == "--log") {
      auto v = fileValue(a);
      if (!v) return std::nullopt;
      (a == "--config"    ? o.config
       : a == "--capture" ? o.capture
       : a == "--out"     ? o.out
                          : o.log) = *v;
    } else {
      error = "unknown option '" + a + "'";
      return std::nullopt;
    }
  }
  // Tested before the command is checked, so that --help works without a command or with an
  // unknown one. It wins over --version when both are given.
  if (help) {
    o.command = "help";
    return o;
  }
  if (version) {
    o.command = "version";
    return o;
  }
  if (o.command.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  if (!IsCommand(o.command)) {
    error = "unknown command '" + o.command + "'";
    return std::nullopt;
  }

  const Restriction restrictions[] = {
      {"--out", !o.out.empty(), {"info"}},
      {"--save-checksum", o.saveChecksum, {"flash"}},
      {"--capture", !o.capture.empty(), {"probe", "flash"}},
      {"--config", !o.config.empty(), {"list", "probe", "flash"}},
      {"--wait", seen.count("--wait") != 0, {"probe", "flash"}},
      {"--simulate", o.simulate, {"list", "probe", "flash"}},
      {"--time-limits", o.timing.has_value(), {"list", "probe", "flash"}},
      {"--verbose", o.verbose, {"list", "probe", "flash"}},
      {"--device", !o.device.empty(), {"probe", "flash"}},
      {"--all", o.all, {"flash"}},
      {"--watch", o.watch, {"flash"}},
      {"--again", o.again, {"flash"}},
      {"--settle", seen.count("--settle") != 0, {"flash"}},
      {"--log", !o.log.empty(), {"flash"}},
      {"--probe", o.probe, {"list"}},
  };
  for (const Restriction& r : restrictions) {
    if (!r.given || r.commands.count(o.command) != 0) continue;
    std::string list;
    // Builds the list for the message in the set's alphabetical order: "flash --out x" gets "(only
    // of info)", and "info --capture x" gets "(only of flash and probe)".
    for (const std::string& c : r.commands) list += (list.empty() ? "" : " and ") + c;
    error = std::string(r.option) + " is not an option of " + o.command + " (only of " + list + ")";
    return std::nullopt;
  }

  // Options that do not go together.
  const auto clash = [&](bool a, const char* aName, bool b, const char* bName) {
    if (!a || !b) return false;
    error = std::string(aName) + " and " + bName + " do not go together";
    return true;
  };
  // The first clash stops the chain, so its message is the one kept. As --all with --watch is
  // ruled out first, the next two tests can name whichever of them was given.
  if (clash(o.all, "--all", o.watch, "--watch") ||
      clash(o.all || o.watch, o.all ? "--all" : "--watch", !o.device.empty(), "--device") ||
      clash(o.all || o.watch, o.all ? "--all" : "--watch", !o.capture.empty(), "--capture") ||
      clash(o.all, "--all", seen.count("--wait") != 0, "--wait") ||
      clash(o.watch, "--watch", seen.count("--wait") != 0, "--wait"))
    return std::nullopt;
  for (const char* option : {"--again", "--settle"}) {
    // The restrictions above have already limited both options to flash, so what remains here is
    // flash without --watch.
    if (o.watch || seen.count(option) == 0) continue;
    error = std::string(option) + " goes only with flash --watch";
    return std::nullopt;
  }
  // A plain list may still use --simulate; only the device table and the time limits are tied to
  // probing.
  if (o.command == "list" && !o.probe && (!o.config.empty() || o.timing.has_value())) {
    error = std::string(o.timing ? "--time-limits" : "--config") + " goes only with list --probe";
    return std::nullopt;
  }

  // info and flash take exactly one image, probe and list none.
  const std::size_t images = o.command == "probe" || o.command == "list" ? 0 : 1;
  if (o.positional.size() != images) {
    // A second command word explains a wrong count better than the count does: "probe flash"
    // reports two commands. "flash probe" has the right count and takes "probe" as the image's
    // name.
    for (const std::string& word : o.positional) {
      if (!IsCommand(word)) continue;
      error = "two commands given: '" + o.command + "' and '" + word + "'";
      return std::nullopt;
    }
    // With no image expected, a wrong count means at least one word, so front() has something to
    // return.
    if (images == 0)
      error = o.command + " takes no IMAGE, but '" + o.positional.front() + "' was given";
    else if (o.positional.empty())
      error = o.command + " needs an IMAGE";
    else
      error = o.command + " needs exactly one IMAGE, but " + std::to_string(o.positional.size()) +
              " were given";
    return std::nullopt;
  }
  return o;
}

}  // namespace halvix
