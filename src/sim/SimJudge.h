#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/IspPacket.h"

namespace halvix {

// One request that broke what the boot loader needs of the host.
struct SimViolation {
  std::uint32_t request = 0;  // the board's count of requests since it was plugged in, from 1
  std::string text;
};

// "request 7: packet number 9 (11 expected)"
std::string DescribeViolation(const SimViolation& violation);

// Where the APROM of a board ends, from its flash size and its own config
// words. The board's own rule, written apart from the host's, so that a wrong
// layout on either side shows up as a refused request instead of being
// mirrored.
std::uint32_t BoardApromEnd(std::uint32_t flashBytes, std::uint32_t config0, std::uint32_t config1);

// The simulated board's strict reading of every request, as a boot loader
// that trusted nothing would need it:
// - every report is 65 bytes with report ID 0;
// - after plug-in and after each Disconnect the first request is SyncPackno,
//   which carries its own packet number a second time;
// - after that each request is numbered two above the previous one (the
//   previous number plus one for the answer), or one above it when the host
//   never saw the answer (it then keeps its count);
// - bytes beyond each command's own fields are zero;
// - SendApromSize names the board's whole flash, an image lies within the
//   APROM, no more image bytes come than were announced, a checksum is asked
//   of the flash only and only once the whole image was sent, a stored
//   checksum leaves the image intact, a ResendPacket repeats the continuation
//   packet just sent.
// Disconnect may come at any time with any number: the host's goodbye follows
// whatever went before, cancelled steps included.
class SimJudge {
 public:
  SimJudge(std::uint32_t flashBytes, std::uint32_t apromEnd);

  void Check(const std::uint8_t* report, std::size_t length, std::uint32_t index);
  // The answer to the request checked last never reached the host (it was
  // withheld or came after the host stopped waiting).
  void AnswerLost() { m_answerLost = true; }
  // The boot loader restarted: it waits for SyncPackno again and knows of
  // no image; the violations stay.
  void Restart();
  const std::vector<SimViolation>& Violations() const { return m_violations; }

 private:
  void Violation(std::string text);
  // Bytes from packet offset `from` to the end must be zero.
  void CheckPadding(const HidReport& request, std::size_t from, const char* name);
  void CheckCommand(const HidReport& request, std::uint32_t code);

  std::uint32_t m_flashBytes;
  std::uint32_t m_apromEnd;
  std::uint32_t m_index = 0;
  std::vector<SimViolation> m_violations;

  bool m_synced = false;
  std::uint32_t m_lastNumber = 0;
  bool m_answerLost = false;

  // The image being written, and the one written last.
  bool m_writing = false;
  bool m_written = false;
  std::uint32_t m_start = 0, m_size = 0, m_sent = 0, m_lastChunk = 0;
  bool m_lastWasContinuation = false;
  std::array<std::uint8_t, pkt::DataSize> m_lastContinuation{};
};

}  // namespace halvix
