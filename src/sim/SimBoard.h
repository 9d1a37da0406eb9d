#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/IspPacket.h"
#include "sim/SimJudge.h"
#include "sim/SimOptions.h"

namespace halvix {

// The boot loader's side of the protocol, without threads or timing: takes one
// request report and says what the board answers. The flash starts erased
// (0xFF) and has flashKb * 1024 bytes.
//
// Image writing: UpdateAprom erases the APROM (0xFF) and stores the
// first bytes at the start address; each continuation packet appends the next
// chunk; a ResendPacket rewinds the write position by the last chunk, since
// the host sends that chunk again (a second ResendPacket without a chunk in
// between rewinds nothing more). Bytes beyond the flash are dropped.
//
// Codes the board does not know are answered like a SyncPackno, with the
// checksum and the next packet number and no data: a real boot loader that
// ignored them would leave the host waiting out its whole time limit, which
// tells a test nothing more.
//
// Every request is also judged (SimJudge) before it is handled: what breaks
// the protocol is recorded with its request number, and handled all the same,
// so that one violation does not hide what follows.
class SimBoard {
 public:
  explicit SimBoard(const SimOptions& options);

  struct Reply {
    bool answer = false;  // false: the board sends nothing
    HidReport report{};   // report ID 0, then the 64-byte answer
    std::size_t length = kReportSize;
    int delayMs = 0;          // how long after the request it becomes readable
    bool extraFirst = false;  // a stale repeat of the previous answer goes out first
    // Always filled when `answer` is set: the board's previous answer, or, for
    // its first answer, this answer with the request's own (old) packet number.
    HidReport extra{};
  };
  // `report` is a 65-byte output report. Faults are not applied here.
  Reply Handle(const std::uint8_t* report, std::size_t length);

  const std::vector<std::uint8_t>& Flash() const { return m_flash; }
  // The flash bytes the last GetChecksum summed, as they were then (bytes
  // beyond the flash left out): what a PASS built on that answer vouches for.
  const std::vector<std::uint8_t>& VerifiedBytes() const { return m_verified; }
  // Spoils the first image byte the last request wrote, as a failing flash
  // cell would; nothing when that request wrote no image bytes.
  void CorruptLastWrite();
  std::uint32_t StoredSize() const { return m_storedSize; }
  std::uint16_t StoredChecksum() const { return m_storedChecksum; }
  bool ChecksumStored() const { return m_checksumStored; }
  std::uint32_t ApromSizeTold() const { return m_apromSizeTold; }
  std::uint32_t Disconnects() const { return m_disconnects; }
  std::uint32_t Requests() const { return m_requests; }
  // Requests received per command code (0x00 continuation ... 0xFF resend).
  std::uint32_t CountOf(std::uint32_t code) const;
  const SimOptions& Options() const { return m_options; }
  // The chip restarted: the flash stays, the boot loader starts afresh
  // (waiting for SyncPackno); the counts and violations stay.
  void Restart();
  // The host never saw the answer to the request handled last.
  void AnswerLost() { m_judge.AnswerLost(); }
  const std::vector<SimViolation>& Violations() const { return m_judge.Violations(); }

 private:
  // Where the APROM ends, by the board's own reading of its config words.
  std::uint32_t ApromEnd() const;
  // Stores `count` image bytes from the request at the write position.
  void WriteImageBytes(const HidReport& request, std::size_t packetOffset, std::uint32_t count);
  std::uint16_t FlashChecksum(std::uint32_t start, std::uint32_t size) const;

  SimOptions m_options;
  std::vector<std::uint8_t> m_flash;
  SimJudge m_judge;
  std::vector<std::uint8_t> m_verified;
  HidReport m_lastAnswer{};
  bool m_haveLastAnswer = false;
  bool m_wroteImage = false;  // by the request handled last
  std::uint32_t m_writeStart = 0, m_writeSize = 0, m_writePos = 0, m_lastChunk = 0;
  std::uint32_t m_storedSize = 0;
  std::uint16_t m_storedChecksum = 0;
  bool m_checksumStored = false;
  std::uint32_t m_apromSizeTold = 0;
  std::uint32_t m_disconnects = 0;
  std::uint32_t m_requests = 0;
  std::vector<std::uint32_t> m_counts = std::vector<std::uint32_t>(256, 0);
};

}  // namespace halvix
