/*
 * Packs and unpacks the fixed 65-byte report. Callers pass packet offsets, and each access adds 1
 * to step over the report ID. Numbers are little-endian whatever the host's byte order.
 */
#include "link/IspPacket.h"

#include <numeric>

namespace halvix {

std::uint16_t RequestChecksum(const HidReport& report) {
  unsigned sum = std::accumulate(report.begin() + 1, report.end(), 0u);
  // The cast drops nothing: 64 bytes of 0xFF add up to only 16320.
  return static_cast<std::uint16_t>(sum);
}

void PutU32(HidReport& report, std::size_t packetOffset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    report[1 + packetOffset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(const HidReport& report, std::size_t packetOffset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(report[1 + packetOffset + i]) << (8 * i);
  return value;
}

std::uint16_t GetU16(const HidReport& report, std::size_t packetOffset) {
  return static_cast<std::uint16_t>(report[1 + packetOffset] | (report[2 + packetOffset] << 8));
}

void BuildRequest(HidReport& report, std::uint32_t code, std::uint32_t packetNumber) {
  // Clears first, so this must run before any data is put in.
  report.fill(0);
  PutU32(report, pkt::Command, code);
  PutU32(report, pkt::Number, packetNumber);
}

}  // namespace halvix
