#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvix {

// Command codes of the boot loader.
enum IspCommand : std::int32_t {
  Continuation = 0x00,
  UpdateAprom = 0xA0,
  ReadConfig = 0xA2,
  SyncPackno = 0xA4,
  GetVersion = 0xA6,
  SendApromSize = 0xAA,
  Disconnect = 0xAB,
  GetDeviceId = 0xB1,
  GetChecksum = 0xC8,
  SetChecksum = 0xC9,
  ResendPacket = 0xFF,
};

inline constexpr std::size_t kPacketSize = 64;
inline constexpr std::size_t kReportSize = 65;  // report ID byte, then the packet
using HidReport = std::array<std::uint8_t, kReportSize>;

// Offsets within the packet; the report holds packet byte n at n + 1.
namespace pkt {
inline constexpr std::size_t Command = 0;
inline constexpr std::size_t Number = 4;
inline constexpr std::size_t Data = 8;
inline constexpr std::size_t AnswerChecksum = 0;
inline constexpr std::size_t DataSize = 56;
inline constexpr std::size_t FirstImageBytes = 48;  // image bytes in the UpdateAprom packet
}  // namespace pkt

// Sum of the 64 request bytes (report bytes 1 to 64) modulo 65536.
std::uint16_t RequestChecksum(const HidReport& report);

void PutU32(HidReport& report, std::size_t packetOffset, std::uint32_t value);
std::uint32_t GetU32(const HidReport& report, std::size_t packetOffset);
std::uint16_t GetU16(const HidReport& report, std::size_t packetOffset);

// Clears the whole report and writes the command code and packet number.
void BuildRequest(HidReport& report, std::uint32_t code, std::uint32_t packetNumber);

// True when the device ID belongs to the supported family.
constexpr bool IsSupportedDevice(std::uint32_t deviceId) {
  return (deviceId & ~0xFFFu) == 0x01812000u;
}

}  // namespace halvix
