/*
 * Judges the requests a host sends to a simulated boot loader and records each breach of the
 * protocol as text, without rejecting anything. Check looks at the report's frame, its command and
 * its packet number, and deals with Disconnect and SyncPackno itself. The other known commands go
 * on to CheckCommand, which follows an image from UpdateAprom through its continuation packets to
 * GetChecksum and SetChecksum. Both share the sync state and the image progress, so requests must
 * arrive in the order they were sent.
 */
#include "sim/SimJudge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace halvix {

namespace {

// Null marks a command as unknown; Check relies on that to stop before CheckCommand.
const char* CommandName(std::uint32_t code) {
  switch (code) {
    case Continuation:
      return "continuation packet";
    case UpdateAprom:
      return "UpdateAprom";
    case ReadConfig:
      return "ReadConfig";
    case SyncPackno:
      return "SyncPackno";
    case GetVersion:
      return "GetVersion";
    case SendApromSize:
      return "SendApromSize";
    case Disconnect:
      return "Disconnect";
    case GetDeviceId:
      return "GetDeviceId";
    case GetChecksum:
      return "GetChecksum";
    case SetChecksum:
      return "SetChecksum";
    case ResendPacket:
      return "ResendPacket";
    default:
      return nullptr;
  }
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string DescribeViolation(const SimViolation& violation) {
  return "request " + std::to_string(violation.request) + ": " + violation.text;
}

std::uint32_t BoardApromEnd(std::uint32_t flashBytes, std::uint32_t config0,
                            std::uint32_t config1) {
  // Only a part with 128 KB of flash can hand the top of it to DataFlash; the
  // others keep their DataFlash in a block of its own.
  constexpr std::uint32_t kSplittable = 128 * 1024;
  constexpr std::uint32_t kPage = 512;
  if (flashBytes != kSplittable) return flashBytes;
  // Config0 bit 0 clear asks for the split, and Config1 says where DataFlash
  // starts; a start that is no page inside the flash asks for nothing.
  const bool splitAsked = (config0 & 1u) == 0;
  // For 128 KB of flash with bit 0 clear, Config1 0x1F000 ends the APROM there, while 0x1F100 is
  // off a page boundary and leaves it the whole flash.
  const bool startValid = config1 != 0 && config1 <= flashBytes && config1 % kPage == 0;
  return splitAsked && startValid ? config1 : flashBytes;
}

SimJudge::SimJudge(std::uint32_t flashBytes, std::uint32_t apromEnd)
    : m_flashBytes(flashBytes), m_apromEnd(apromEnd) {}

// Forgets sync and image progress but keeps the recorded violations, so they add up over restarts.
void SimJudge::Restart() {
  m_synced = false;
  m_answerLost = false;
  m_writing = false;
  m_written = false;
  m_lastWasContinuation = false;
}

void SimJudge::Violation(std::string text) {
  m_violations.push_back(SimViolation{m_index, std::move(text)});
}

// Offsets count from the start of the packet, hence the 1 added to step over the report ID. Only
// the first stray byte is recorded, so a packet full of garbage gives one violation.
void SimJudge::CheckPadding(const HidReport& request, std::size_t from, const char* name) {
  for (std::size_t offset = from; offset < kPacketSize; ++offset) {
    if (request[1 + offset] != 0) {
      Violation(std::string(name) + " has " + Hex(request[1 + offset]) + " at offset " +
                std::to_string(offset) + ", beyond its fields (0 expected)");
      return;
    }
  }
}

void SimJudge::Check(const std::uint8_t* report, std::size_t length, std::uint32_t index) {
  m_index = index;
  // Zero-filled, so a short or null report can still be read as a full one; its missing bytes
  // count as 0 and the checks go on.
  HidReport request{};
  if (report != nullptr) std::memcpy(request.data(), report, std::min(length, request.size()));
  if (length != kReportSize)
    Violation("report of " + std::to_string(length) + " bytes (65 expected: report ID, then " +
              "64 packet bytes)");
  if (request[0] != 0) Violation("report ID " + Hex(request[0]) + " (0 expected)");

  const std::uint32_t code = GetU32(request, pkt::Command);
  const char* name = CommandName(code);
  if (name == nullptr) {
    Violation("unknown command " + Hex(code));
    // Returns before the number is taken over, so the next request is still measured against the
    // last known command.
    m_lastWasContinuation = false;
    return;
  }
  const std::uint32_t number = GetU32(request, pkt::Number);

  if (code == Disconnect) {
    CheckPadding(request, pkt::Data, name);
    // The boot loader starts afresh: the next host syncs first.
    m_synced = false;
    m_writing = false;
    m_lastWasContinuation = false;
    return;
  }
  // Any number may start the count. Syncing does not end an image being written.
  if (code == SyncPackno) {
    if (GetU32(request, pkt::Data) != number)
      Violation("SyncPackno carries " + std::to_string(GetU32(request, pkt::Data)) +
                " at offset 8, its packet number is " + std::to_string(number));
    CheckPadding(request, pkt::Data + 4, name);
    m_synced = true;
    m_lastNumber = number;
    m_answerLost = false;
    m_lastWasContinuation = false;
    return;
  }

  if (!m_synced) {
    Violation(std::string(name) + " before SyncPackno");
  } else {
    // Numbers go up by 2 per request: after a sync with 5 the next is 7. If the answer was lost
    // the host may not have counted it, so 6 passes as well. The sum wraps at 32 bits.
    const std::uint32_t expected = m_lastNumber + 2;
    if (number != expected && !(m_answerLost && number == m_lastNumber + 1))
      Violation("packet number " + std::to_string(number) + " (" + std::to_string(expected) +
                (m_answerLost ? " or " + std::to_string(m_lastNumber + 1) : std::string()) +
                " expected)");
  }
  // Taken over even when wrong, so one slip is reported once and not again for every later
  // request.
  m_lastNumber = number;
  m_answerLost = false;
  CheckCommand(request, code);
}

void SimJudge::CheckCommand(const HidReport& request, std::uint32_t code) {
  const char* name = CommandName(code);
  // Read and cleared up front; only an accepted continuation packet sets it again. Any other
  // command in between, even a ResendPacket, therefore makes the next ResendPacket a violation.
  const bool afterContinuation = m_lastWasContinuation;
  m_lastWasContinuation = false;
  switch (code) {
    case GetVersion:
    case GetDeviceId:
    case ReadConfig:
      CheckPadding(request, pkt::Data, name);
      break;
    case SendApromSize: {
      const std::uint32_t told = GetU32(request, pkt::Data);
      if (told != m_flashBytes)
        Violation("SendApromSize tells " + std::to_string(told) + " bytes (the flash has " +
                  std::to_string(m_flashBytes) + ")");
      CheckPadding(request, pkt::Data + 4, name);
      break;
    }
    case UpdateAprom: {
      m_start = GetU32(request, pkt::Data);
      m_size = GetU32(request, pkt::Data + 4);
      if (m_size == 0) Violation("UpdateAprom announces an empty image");
      // Added in 64 bits, because a start near the top of the 32-bit range would otherwise wrap to
      // a small sum and pass.
      if (std::uint64_t{m_start} + m_size > m_apromEnd)
        Violation("UpdateAprom image " + Hex(m_start) + "+" + std::to_string(m_size) +
                  " bytes runs past the APROM's end at " + Hex(m_apromEnd));
      // The image begins in this very packet, after the two 4-byte fields. An image of 10 bytes
      // fills offsets 16 to 25, and the rest from 26 must be 0.
      const std::uint32_t first = std::min<std::uint32_t>(m_size, pkt::FirstImageBytes);
      CheckPadding(request, pkt::Data + 8 + first, name);
      m_writing = true;
      m_written = false;
      m_sent = first;
      m_lastChunk = first;
      break;
    }
    case Continuation: {
      if (!m_writing) {
        Violation("continuation packet without an UpdateAprom before it");
        break;
      }
      if (m_sent >= m_size) {
        Violation("continuation packet beyond the " + std::to_string(m_size) +
                  " announced image bytes");
        break;
      }
      // The last packet may be only partly image, so with 10 bytes left just 10 are counted. All
      // its data bytes are kept all the same, since a ResendPacket is compared over the full
      // length.
      m_lastChunk = std::min<std::uint32_t>(m_size - m_sent, pkt::DataSize);
      m_sent += m_lastChunk;
      std::memcpy(m_lastContinuation.data(), &request[1 + pkt::Data], pkt::DataSize);
      m_lastWasContinuation = true;
      break;
    }
    case ResendPacket:
      if (!afterContinuation) {
        Violation("ResendPacket without a continuation packet just before it");
        break;
      }
      if (std::memcmp(m_lastContinuation.data(), &request[1 + pkt::Data], pkt::DataSize) != 0)
        Violation("ResendPacket does not carry the continuation packet's bytes");
      // Takes the chunk back out of the count, so the host has to send it again as a continuation
      // packet. If 100 of 100 bytes were counted and the last chunk had 10, the count drops to 90
      // and a GetChecksum now would be reported.
      m_sent -= m_lastChunk;
      m_lastChunk = 0;
      break;
    case GetChecksum: {
      const std::uint32_t start = GetU32(request, pkt::Data);
      const std::uint32_t size = GetU32(request, pkt::Data + 4);
      // Measured against the whole flash, not the APROM's end as for UpdateAprom.
      if (std::uint64_t{start} + size > m_flashBytes)
        Violation("GetChecksum of " + Hex(start) + "+" + std::to_string(size) +
                  " bytes runs past the flash's end at " + Hex(m_flashBytes));
      if (m_writing && m_sent < m_size)
        Violation("GetChecksum after " + std::to_string(m_sent) + " of " + std::to_string(m_size) +
                  " image bytes");
      CheckPadding(request, pkt::Data + 8, name);
      // The first GetChecksum after UpdateAprom closes the image: later continuation packets are
      // violations, and SetChecksum is held to this image's size. Without an image in progress,
      // m_written stays as it was.
      if (m_writing) m_written = true;
      m_writing = false;
      break;
    }
    case SetChecksum: {
      const std::uint32_t size = GetU32(request, pkt::Data);
      if (GetU32(request, pkt::Data + 4) > 0xFFFF)
        Violation("SetChecksum's checksum " + Hex(GetU32(request, pkt::Data + 4)) +
                  " is wider than 16 bits");
      // A SetChecksum with no image written before it has nothing to be compared with. With the
      // APROM ending at 0x1F000, an image from 0 may reach 0x1EFF8; one byte more would run into
      // the stored values.
      if (m_written && size != m_size)
        Violation("SetChecksum stores size " + std::to_string(size) + " for an image of " +
                  std::to_string(m_size) + " bytes");
      // The size and checksum go into the APROM's last 8 bytes.
      if (m_written && std::uint64_t{m_start} + m_size + 8 > m_apromEnd)
        Violation("SetChecksum would overwrite the image's end: it reaches " +
                  Hex(std::uint64_t{m_start} + m_size) + ", the checksum lies from " +
                  Hex(m_apromEnd - 8));
      CheckPadding(request, pkt::Data + 8, name);
      break;
    }
    default:
      break;
  }
}

}  // namespace halvix
