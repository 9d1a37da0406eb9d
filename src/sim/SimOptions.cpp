/*
 * Turns option text into SimOptions and back out into the device table that names the simulated
 * chips. The separators nest: ParseSimBoards cuts at '/', ParseSimOptions cuts each board at ',',
 * and ParseFaults cuts a fault value at ';'. The two public parsers build their result in a local
 * and hand it over only once the whole text has been accepted. Fault names and numeric keys live
 * in two tables, which the parsers, the error texts and the name lookups read.
 */
#include "sim/SimOptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <set>
#include <utility>

#include "settings/FlashLayout.h"

namespace halvix {

namespace {

// The order here is the order of FaultKinds() and of the list in the "unknown fault kind" message.
// A new kind needs an entry and a larger array size; without an entry its name cannot be parsed
// and FaultKindName gives "?".
constexpr std::array<std::pair<SimFault::Kind, const char*>, 9> kKinds{{
    {SimFault::Kind::Silent, "silent"},
    {SimFault::Kind::Short, "short"},
    {SimFault::Kind::BadSum, "badsum"},
    {SimFault::Kind::Stale, "stale"},
    {SimFault::Kind::Late, "late"},
    {SimFault::Kind::Unplug, "unplug"},
    {SimFault::Kind::Stall, "stall"},
    {SimFault::Kind::Corrupt, "corrupt"},
    {SimFault::Kind::Hang, "hang"},
}};

// How long a board that resets after Disconnect stays away when no time is given.
constexpr int kDefaultResetMs = 200;

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Gives at least one part, and empty parts are kept: "a;;b" becomes "a", "", "b", and an empty
// text becomes one empty part. Callers therefore decide themselves whether an empty part is
// skipped or stands for the defaults.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    // For the last part `end` is npos; the count is then huge and substr cuts it at the end of the
    // text.
    parts.push_back(Trim(text.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Decimal or 0x-hexadecimal, the whole text, no sign.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  std::string_view digits = text;
  int base = 10;
  // A bare "0x" stays decimal here and is refused below, because parsing stops at the 'x'.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty()) return false;
  std::uint64_t parsed = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), parsed, base);
  // from_chars stops at the first character that is no digit, so without the `end` check "12ab"
  // would pass as 12. `value` is untouched on failure.
  if (ec != std::errc{} || end != digits.data() + digits.size() || parsed > max) return false;
  value = parsed;
  return true;
}

std::string KnownKinds() {
  std::string list;
  for (const auto& [kind, name] : kKinds) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// Appends to `faults`, so several fault= entries add up. Items before a bad one have already been
// added by then, so the caller must pass a list it drops on failure.
bool ParseFaults(const std::string& value, std::vector<SimFault>& faults, std::string& error) {
  for (const auto& item : Split(value, ';')) {
    if (item.empty()) continue;
    const auto at = item.find('@');
    if (at == std::string::npos) {
      error = "bad fault '" + item + "' (expected KIND@N, for example short@7)";
      return false;
    }
    SimFault fault;
    const std::string kindName = Trim(item.substr(0, at));
    if (!ParseFaultKind(kindName, fault.kind)) {
      error = "unknown fault kind '" + kindName + "' (known: " + KnownKinds() + ")";
      return false;
    }
    std::string where = Trim(item.substr(at + 1));
    std::uint64_t repeat = 1;
    // "stale@7x3" splits at the 'x' into request 7 and three stale answers. Other kinds skip this
    // step, so "short@0x10" keeps its 'x' and means request 16.
    if (const auto x = where.find('x');
        x != std::string::npos && fault.kind == SimFault::Kind::Stale) {
      if (!ParseNumber(Trim(where.substr(x + 1)), 100000, repeat) || repeat == 0) {
        error = "bad repeat count in fault '" + item + "' (stale@NxK, K from 1)";
        return false;
      }
      where = Trim(where.substr(0, x));
    }
    std::uint64_t index = 0;
    // The UINT32_MAX bound keeps the cast below from losing bits, and 0 is refused because no
    // request has that number.
    if (!ParseNumber(where, UINT32_MAX, index) || index == 0) {
      error = "bad request number in fault '" + item + "' (counts from 1)";
      return false;
    }
    fault.index = static_cast<std::uint32_t>(index);
    fault.repeat = static_cast<std::uint32_t>(repeat);
    faults.push_back(fault);
  }
  return true;
}

// Every option but fault= is one number with an upper bound.
struct NumericOption {
  // `max` must fit the field that `set` writes, since `set` casts without a check of its own.
  const char* key;
  std::uint64_t max;
  void (*set)(SimOptions&, std::uint64_t);
};

constexpr std::array<NumericOption, 12> kNumericOptions{{
    {"id", UINT32_MAX, [](SimOptions& o, std::uint64_t v) { o.deviceId = std::uint32_t(v); }},
    {"version", UINT8_MAX, [](SimOptions& o, std::uint64_t v) { o.version = std::uint8_t(v); }},
    {"config0", UINT32_MAX, [](SimOptions& o, std::uint64_t v) { o.config0 = std::uint32_t(v); }},
    {"config1", UINT32_MAX, [](SimOptions& o, std::uint64_t v) { o.config1 = std::uint32_t(v); }},
    {"flash-kb", kSimMaxFlashKb,
     [](SimOptions& o, std::uint64_t v) { o.flashKb = std::uint32_t(v); }},
    {"erase-ms", INT_MAX, [](SimOptions& o, std::uint64_t v) { o.eraseMs = int(v); }},
    {"latency-ms", INT_MAX, [](SimOptions& o, std::uint64_t v) { o.latencyMs = int(v); }},
    {"late-ms", INT_MAX, [](SimOptions& o, std::uint64_t v) { o.lateMs = int(v); }},
    {"plug-ms", INT_MAX, [](SimOptions& o, std::uint64_t v) { o.plugMs = int(v); }},
    {"hang-ms", 600000, [](SimOptions& o, std::uint64_t v) { o.hangMs = int(v); }},
    {"reset-on-disconnect", 600000,
     [](SimOptions& o, std::uint64_t v) { o.resetOnDisconnectMs = int(v); }},
    {"replug-ms", INT_MAX, [](SimOptions& o, std::uint64_t v) { o.replugMs = int(v); }},
}};

}  // namespace

const char* FaultKindName(SimFault::Kind kind) {
  for (const auto& [known, name] : kKinds)
    if (known == kind) return name;
  return "?";
}

const std::vector<SimFault::Kind>& FaultKinds() {
  // Built once, at the first call; the returned reference stays valid for the rest of the program.
  static const std::vector<SimFault::Kind> kinds = [] {
    std::vector<SimFault::Kind> all;
    all.reserve(kKinds.size());
    for (const auto& [kind, name] : kKinds) all.push_back(kind);
    return all;
  }();
  return kinds;
}

std::string SimDeviceTable(const SimOptions& options) {
  // The RAM size is not used, but an entry without one is refused.
  return "[" + DeviceSectionName(options.deviceId) +
         "]\nNAME_STRING=Simulated board\nFLASH_SIZE=" + std::to_string(options.flashKb) +
         "\nRAM_SIZE=16\n";
}

std::string SimDeviceTable(const std::vector<SimOptions>& boards) {
  std::string table;
  std::vector<std::uint32_t> seen;
  for (const SimOptions& board : boards) {
    // Boards with the IDs A, B, A and 128, 64 and 32 KB give two sections, A with 128 and B with
    // 64.
    if (std::find(seen.begin(), seen.end(), board.deviceId) != seen.end()) continue;
    seen.push_back(board.deviceId);
    table += SimDeviceTable(board);
  }
  return table;
}

// One bad board refuses the whole text and leaves `boards` as it was. An empty part between two
// '/' is a board with the defaults.
bool ParseSimBoards(const std::string& text, std::vector<SimOptions>& boards, std::string& error) {
  std::vector<SimOptions> parsed;
  const std::vector<std::string> parts = Split(text, '/');
  if (parts.size() > kSimMaxBoards) {
    error = "at most " + std::to_string(kSimMaxBoards) + " simulated boards";
    return false;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SimOptions options;
    if (!ParseSimOptions(parts[i], options, error)) {
      // The board number, from 1, is added only when there are several, so a single board's error
      // reads as ParseSimOptions wrote it.
      if (parts.size() > 1) error.insert(0, "board " + std::to_string(i + 1) + ": ");
      return false;
    }
    parsed.push_back(std::move(options));
  }
  if (parsed.empty()) parsed.emplace_back();
  boards = std::move(parsed);
  return true;
}

// The match is exact, case included; `kind` is left alone when nothing matches.
bool ParseFaultKind(const std::string& name, SimFault::Kind& kind) {
  for (const auto& [known, knownName] : kKinds) {
    if (name == knownName) {
      kind = known;
      return true;
    }
  }
  return false;
}

bool ParseSimOptions(const std::string& text, SimOptions& options, std::string& error) {
  SimOptions parsed;
  std::set<std::string> seen;
  for (const auto& entry : Split(text, ',')) {
    if (entry.empty()) continue;
    const auto equals = entry.find('=');
    // Without a '=' `equals` is npos, and the whole entry becomes the key.
    const std::string key = Trim(entry.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : Trim(entry.substr(equals + 1));
    // A second value would silently replace the first; faults add up
    // instead, so fault= may come several times.
    if (key != "fault" && !seen.insert(key).second) {
      error = "simulator option '" + key + "' given twice";
      return false;
    }

    if (key == "fault") {
      if (equals == std::string::npos) {
        error = "missing value in '" + entry + "'";
        return false;
      }
      if (!ParseFaults(value, parsed.faults, error)) return false;
      continue;
    }
    if (key == "serial") {
      // isalnum is undefined for negative values other than EOF, hence the cast to unsigned char.
      // An empty serial is refused too.
      const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
      });
      if (!plain || value.size() > 64) {
        error = "bad serial in '" + entry + "' (letters, digits, '-' and '_', at most 64)";
        return false;
      }
      parsed.serial = value;
      continue;
    }

    const NumericOption* numeric = nullptr;
    for (const auto& candidate : kNumericOptions)
      if (key == candidate.key) numeric = &candidate;
    if (numeric == nullptr) {
      error = "unknown simulator option '" + key + "'";
      return false;
    }
    std::uint64_t number = 0;
    // Only the bare key takes the default time; "reset-on-disconnect=" with nothing after it is a
    // missing value. As signs are refused, -1 comes only from leaving the key out.
    if (key == "reset-on-disconnect" && equals == std::string::npos) {
      parsed.resetOnDisconnectMs = kDefaultResetMs;
      continue;
    }
    if (equals == std::string::npos || value.empty()) {
      error = "missing value in '" + entry + "'";
      return false;
    }
    if (!ParseNumber(value, numeric->max, number)) {
      error = "bad number in '" + entry + "' (at most " + std::to_string(numeric->max) + ")";
      return false;
    }
    numeric->set(parsed, number);
  }
  // Reached only when every entry was accepted, so a failed parse leaves `options` unchanged.
  options = std::move(parsed);
  return true;
}

}  // namespace halvix
