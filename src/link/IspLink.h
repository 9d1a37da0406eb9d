#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "link/IspPacket.h"
#include "link/LinkTiming.h"
#include "ports/HidPort.h"
#include "ports/TraceSink.h"

namespace halvix {

// Why the last read step failed.
enum class LinkError : std::int32_t {
  None = 0,
  ShortAnswer = -1,
  ChecksumMismatch = -2,
  TimedOut = -3,
};

// What the device itself did on the last failed step, so that an operation
// can tell an unplugged board from a silent one.
enum class LinkFault {
  None,
  Cancelled,      // the exchange was called off
  NoDevice,       // no device is attached
  Gone,           // the device has left the bus
  WriteTimedOut,  // a write did not finish within its limit
  IoFailed,       // the platform refused the read or write for another reason
};

struct ConfigWords {
  std::uint32_t config0 = 0;
  std::uint32_t config1 = 0;
};

// The boot loader's protocol over one open HID device: the two report
// buffers, the packet numbering, the checksum of the last request, the time
// limits and the answer checks. One thread owns it (the worker); other threads
// may only call Interrupt.
class IspLink {
 public:
  IspLink(TraceSink& trace, const LinkTiming& timing);
  IspLink(const IspLink&) = delete;
  IspLink& operator=(const IspLink&) = delete;

  // --- the device
  void Attach(std::unique_ptr<HidDevice> device);
  void Close();
  bool IsOpen() const { return m_device != nullptr; }
  // Any thread: wakes a read or write in progress, which then fails if the
  // cancel check says so.
  void Interrupt();
  // Asked before each write and between the slices of a read: true makes the
  // step fail at once as cancelled.
  void SetCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }
  bool CancelRequested() const { return m_cancelled && m_cancelled(); }
  // The steps the wait for the erase is counted in: the first stands for the
  // answered sync packet, the last is reached after about 1500 read slices.
  static constexpr int kEraseWaitFirst = 5;
  static constexpr int kEraseWaitLast = 20;
  // Told the step the wait has reached while the answer to the first image
  // packet, and so the erase, is awaited.
  void SetEraseWaitHook(std::function<void(int step)> hook) { m_eraseHook = std::move(hook); }
  // Shows the operator the read step's time-out box and waits until it is
  // closed.
  void SetTimeOutBoxHook(std::function<void()> hook) { m_timeOutBox = std::move(hook); }
  void SetTiming(const LinkTiming& timing) { m_timing = timing; }
  TraceSink& Tracer() { return m_trace; }
  const LinkTiming& Timing() const { return m_timing; }

  // --- protocol state
  std::uint32_t PacketCounter() const { return m_packetCounter; }
  // Packet numbering from 1 and the write count from 0, as at every operation
  // and after the goodbye.
  void ResetCounters();
  LinkError Error() const { return m_linkError; }
  LinkFault Fault() const { return m_fault; }
  // The command whose answer the read step waits for: picks its time limit.
  std::int32_t Command() const { return m_command; }
  void SetCommand(std::int32_t code) { m_command = code; }

  // --- one function per request; each builds, writes and, but for the
  // goodbye, reads and checks the answer.
  bool SendSyncPackno();
  std::optional<std::uint8_t> GetVersion();
  std::optional<std::uint32_t> GetDeviceId();
  std::optional<ConfigWords> ReadConfig();
  bool SendApromSize(std::uint32_t flashSize);
  // The first image packet: start, size and up to 48 image bytes.
  bool SendUpdateAprom(std::uint32_t start, std::uint32_t size, const std::uint8_t* bytes,
                       std::size_t count);
  // A continuation packet built over the previous request. When it fails the
  // caller resends after a short or wrong answer (Error()).
  bool SendContinuation(const std::uint8_t* chunk, std::size_t count);
  // The failed continuation packet again, under the resend code.
  bool SendResend();
  std::optional<std::uint16_t> SendGetChecksum(std::uint32_t start, std::uint32_t size);
  bool SendSetChecksum(std::uint32_t size, std::uint16_t checksum);
  // The goodbye: written, never answered. True when the write went out.
  bool SendDisconnect();

  // --- the two steps of an exchange
  bool WriteRequest();
  bool ReadAnswer();
  const HidReport& Request() const { return m_txReport; }
  const HidReport& Answer() const { return m_rxReport; }

 private:
  void BuildNext(std::uint32_t code);
  bool Exchange();
  bool SendCommand(std::int32_t code);
  void EraseWaitAdvance(unsigned& counter);
  bool ReadFailed(int code);
  void Trace(const std::string& text, bool withTime = true);

  TraceSink& m_trace;
  LinkTiming m_timing;
  // Written by the owner thread under m_deviceMutex, read by it without; other
  // threads only read it under the mutex, to interrupt.
  std::unique_ptr<HidDevice> m_device;
  mutable std::mutex m_deviceMutex;
  std::function<bool()> m_cancelled;
  std::function<void(int)> m_eraseHook;
  std::function<void()> m_timeOutBox;

  HidReport m_txReport{};
  HidReport m_rxReport{};
  std::uint16_t m_txChecksum = 0;
  std::uint32_t m_packetCounter = 1;  // PacketCounter
  LinkError m_linkError = LinkError::None;
  LinkFault m_fault = LinkFault::None;
  std::int32_t m_command = 0;
  std::uint32_t m_writeCount = 0;
  std::uint32_t m_answerCount = 0;
};

}  // namespace halvix
