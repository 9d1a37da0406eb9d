#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvix {

// One fault the simulated board injects. `index` counts the requests the board
// receives (every report written to it, Disconnect included), from 1, starting
// when the faults were armed.
struct SimFault {
  enum class Kind {
    Silent,   // the request is processed, no answer comes
    Short,    // the answer arrives as a 64-byte report
    BadSum,   // the answer's checksum is off by one
    Stale,    // a repeat of the previous answer (old packet number) comes first, then the answer
    Late,     // the answer comes only after lateMs
    Unplug,   // the board is pulled out as this request arrives; it is not processed
    Stall,    // the write never completes (times out); the request is lost
    Corrupt,  // the request is answered well, but a byte it carried lands wrong in the flash
    // The write blocks for hangMs and then times out, and no cancel cuts it
    // short, as a real hidraw write to a board that stopped taking reports
    // behaves (only an unplug ends it sooner); the request is lost.
    Hang,
  };
  Kind kind = Kind::Silent;
  std::uint32_t index = 1;
  // Stale only ("stale@NxK"): how many stale answers come first, each one
  // answer latency after the other.
  std::uint32_t repeat = 1;
};

// The largest flash a simulated board may have; the family's chips are far
// smaller, and the bound keeps a mistyped option from asking for gigabytes.
inline constexpr std::uint32_t kSimMaxFlashKb = 16 * 1024;

// Everything that makes one simulated board. Parsed from an option string such
// as "id=0x01812000,version=0x27,flash-kb=128,erase-ms=300,fault=short@7;stall@20".
struct SimOptions {
  std::uint32_t deviceId = 0x01812000;
  std::uint8_t version = 0x27;
  std::uint32_t config0 = 0xFFFFFFFF;
  std::uint32_t config1 = 0x1F000;
  std::uint32_t flashKb = 128;
  int eraseMs = 300;   // time the first image packet's answer takes (flash erase)
  int latencyMs = 1;   // time every other answer takes
  int lateMs = 21000;  // delay of a "late" answer
  int plugMs = 0;      // on a bus of several boards: plugged in this long after the start
  int replugMs = 0;    // on a bus: plugged in again this long after it was pulled out (0: never)
  std::string serial;  // the USB serial number; a bus gives each board one when empty
  int hangMs = 3000;   // how long a "hang" write blocks
  // After Disconnect the board leaves the bus and comes back this many
  // milliseconds later, as a boot loader that restarts the chip does; -1: it
  // stays.
  int resetOnDisconnectMs = -1;
  std::vector<SimFault> faults;
};

// Keys: id, version, config0, config1, flash-kb, erase-ms, latency-ms, late-ms,
// plug-ms, replug-ms, serial (letters, digits, '-' and '_'), hang-ms, reset-on-disconnect[=MS]
// (alone: back after 200 ms), fault (KIND@N, several joined by ';' or given as several fault=
// entries; stale@NxK sends K stale answers first). Entries are separated by ','; blanks around keys
// and values are ignored. Numbers are decimal or 0x-hexadecimal. An empty text gives the defaults.
// Fault indices start at 1; empty items of a fault list are skipped. False with a sentence in
// `error` for an unknown key, a key other than fault given twice, a bad number or fault;
// `options` is then left as it was.
bool ParseSimOptions(const std::string& text, SimOptions& options, std::string& error);

// Several boards, their options separated by '/': "latency-ms=1/fault=short@7"
// is two boards. An empty text is one board with the defaults. At most
// kSimMaxBoards.
inline constexpr std::size_t kSimMaxBoards = 64;
bool ParseSimBoards(const std::string& text, std::vector<SimOptions>& boards, std::string& error);

const char* FaultKindName(SimFault::Kind kind);
// Every fault the simulated board can inject, in the order the help lists them.
const std::vector<SimFault::Kind>& FaultKinds();

// The device table of the simulated chip: one section named by its device ID,
// with its flash size, so that the demo and the command line connect to it
// whatever the user's own config.ini holds.
std::string SimDeviceTable(const SimOptions& options);
// The same for several boards: one section per device ID, the first board's
// flash size where two share an ID.
std::string SimDeviceTable(const std::vector<SimOptions>& boards);
bool ParseFaultKind(const std::string& name, SimFault::Kind& kind);

}  // namespace halvix
