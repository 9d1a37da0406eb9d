/*
 * Plays the board's side of the link one request at a time: the request is copied, judged and
 * counted, then acted on, and the answer is built from the copy. An image write spans several
 * requests, so its start, size, position and last chunk length are members that UpdateAprom sets
 * and later packets move along. The previous answer is kept too, so that a reply can carry a stale
 * repeat.
 */
#include "sim/SimBoard.h"

#include <algorithm>
#include <cstring>

namespace halvix {

namespace {

// Low byte first; the extra 1 skips the report ID, so offsets count from the start of the packet.
void PutU16(HidReport& report, std::size_t packetOffset, std::uint16_t value) {
  report[1 + packetOffset] = static_cast<std::uint8_t>(value);
  report[2 + packetOffset] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// ApromEnd() reads m_options and the size of m_flash, so both must stay declared before m_judge.
SimBoard::SimBoard(const SimOptions& options)
    : m_options(options),
      m_flash(std::size_t{std::min(options.flashKb, kSimMaxFlashKb)} * 1024, 0xFF),
      m_judge(static_cast<std::uint32_t>(m_flash.size()), ApromEnd()) {}

// With size and position both 0, a continuation packet stores nothing until the next UpdateAprom.
void SimBoard::Restart() {
  m_judge.Restart();
  m_haveLastAnswer = false;
  m_wroteImage = false;
  m_writeStart = m_writeSize = m_writePos = m_lastChunk = 0;
}

std::uint32_t SimBoard::CountOf(std::uint32_t code) const {
  return code < m_counts.size() ? m_counts[code] : 0;
}

void SimBoard::WriteImageBytes(const HidReport& request, std::size_t packetOffset,
                               std::uint32_t count) {
  // Addresses are formed in 64 bits so that a start near 4 GiB cannot wrap
  // around into the flash.
  const std::uint64_t base = std::uint64_t{m_writeStart} + m_writePos;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t address = base + i;
    if (address < m_flash.size())
      m_flash[static_cast<std::size_t>(address)] = request[1 + packetOffset + i];
  }
  // Advances by the full count even when bytes were dropped, so that later chunks keep their
  // addresses and a resend rewinds the whole chunk.
  m_writePos += count;
  m_lastChunk = count;
  m_wroteImage = count > 0;
}

void SimBoard::CorruptLastWrite() {
  if (!m_wroteImage || m_lastChunk == 0) return;
  // The position already stands behind the chunk, so its length is taken off again: start 0,
  // position 100 and chunk 40 give address 60.
  const std::uint64_t address = std::uint64_t{m_writeStart} + m_writePos - m_lastChunk;
  if (address < m_flash.size()) m_flash[static_cast<std::size_t>(address)] ^= 0x01;
}

std::uint32_t SimBoard::ApromEnd() const {
  return BoardApromEnd(static_cast<std::uint32_t>(m_flash.size()), m_options.config0,
                       m_options.config1);
}

// The sum is cut to its low 16 bits. With 1024 bytes of flash, start 1022 and size 4, two bytes
// come from the flash and two count as 0xFF each, adding 510.
std::uint16_t SimBoard::FlashChecksum(std::uint32_t start, std::uint32_t size) const {
  const std::uint64_t end = std::uint64_t{start} + size;
  const std::uint64_t inFlashEnd = std::min<std::uint64_t>(end, m_flash.size());
  std::uint64_t sum = 0;
  std::uint64_t counted = 0;
  for (std::uint64_t a = start; a < inFlashEnd; ++a, ++counted)
    sum += m_flash[static_cast<std::size_t>(a)];
  // Whatever lies beyond the flash reads as erased.
  sum += (size - counted) * 0xFFu;
  return static_cast<std::uint16_t>(sum);
}

SimBoard::Reply SimBoard::Handle(const std::uint8_t* report, std::size_t length) {
  HidReport request{};
  // A short report leaves the rest zero, and extra bytes are ignored; the judge still gets the
  // report as it came.
  if (report != nullptr) std::memcpy(request.data(), report, std::min(length, request.size()));

  const std::uint32_t code = GetU32(request, pkt::Command);
  ++m_requests;
  m_judge.Check(report, length, m_requests);
  m_wroteImage = false;
  if (code < m_counts.size()) ++m_counts[code];

  Reply reply;
  // Returns before the last answer is replaced, so a Disconnect leaves it as it was.
  if (code == Disconnect) {
    ++m_disconnects;
    return reply;
  }

  const std::uint32_t number = GetU32(request, pkt::Number);
  HidReport& answer = reply.report;
  PutU16(answer, pkt::AnswerChecksum, RequestChecksum(request));
  PutU32(answer, pkt::Number, number + 1);
  reply.answer = true;
  reply.delayMs = m_options.latencyMs;

  switch (code) {
    case GetVersion:
      answer[1 + pkt::Data] = m_options.version;
      break;
    case GetDeviceId:
      PutU32(answer, pkt::Data, m_options.deviceId);
      break;
    case ReadConfig:
      PutU32(answer, pkt::Data, m_options.config0);
      PutU32(answer, pkt::Data + 4, m_options.config1);
      break;
    case SendApromSize:
      m_apromSizeTold = GetU32(request, pkt::Data);
      break;
    case UpdateAprom:
      std::fill(m_flash.begin(),
                m_flash.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(ApromEnd()),
                                                           std::ssize(m_flash)),
                std::uint8_t{0xFF});
      m_writeStart = GetU32(request, pkt::Data);
      m_writeSize = GetU32(request, pkt::Data + 4);
      m_writePos = 0;
      // The start address and the size fill the first 8 data bytes, so the image begins after
      // them.
      WriteImageBytes(request, pkt::Data + 8,
                      std::min<std::uint32_t>(m_writeSize, pkt::FirstImageBytes));
      reply.delayMs = m_options.eraseMs;
      break;
    case Continuation:
      // The comparison keeps the unsigned subtraction from wrapping; once the image is complete,
      // further packets store nothing.
      WriteImageBytes(request, pkt::Data,
                      m_writePos < m_writeSize
                          ? std::min<std::uint32_t>(m_writeSize - m_writePos, pkt::DataSize)
                          : 0);
      break;
    case ResendPacket:
      m_writePos -= std::min(m_lastChunk, m_writePos);
      m_lastChunk = 0;
      break;
    case GetChecksum: {
      const std::uint32_t start = GetU32(request, pkt::Data);
      const std::uint32_t size = GetU32(request, pkt::Data + 4);
      PutU16(answer, pkt::Data, FlashChecksum(start, size));
      // Both ends are clamped, so a start beyond the flash gives an empty copy.
      const auto begin = std::min<std::uint64_t>(start, m_flash.size());
      const auto end = std::min<std::uint64_t>(std::uint64_t{start} + size, m_flash.size());
      m_verified.assign(m_flash.begin() + static_cast<std::ptrdiff_t>(begin),
                        m_flash.begin() + static_cast<std::ptrdiff_t>(end));
      break;
    }
    case SetChecksum: {
      m_storedSize = GetU32(request, pkt::Data);
      m_storedChecksum = GetU16(request, pkt::Data + 4);
      m_checksumStored = true;
      // Kept where the boot loader keeps them: the last 8 bytes of the APROM.
      const std::uint32_t end = ApromEnd();
      // The lower bound keeps end - 8 from wrapping. All 8 bytes are copied as sent, and later
      // checksums over this range include them.
      if (end >= 8 && end <= m_flash.size())
        std::memcpy(&m_flash[end - 8], &request[1 + pkt::Data], 8);
      break;
    }
    default:  // SyncPackno, and codes the board does not know
      break;
  }

  if (m_haveLastAnswer) {
    reply.extra = m_lastAnswer;
  } else {
    // For a first request numbered 5, the answer carries 6 and this repeat carries 5.
    reply.extra = answer;
    PutU32(reply.extra, pkt::Number, number);
  }
  // Must follow the filling of `extra`, which would otherwise repeat the new answer.
  m_lastAnswer = answer;
  m_haveLastAnswer = true;
  return reply;
}

}  // namespace halvix
