// Moving one request and its answer across the HID link, with the time limits
// and the answer checks the boot loader's protocol relies on.
#include "link/IspLink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "link/Trace.h"

namespace halvix {

namespace {

// Error codes the trace lines report when the link itself refused the step.
constexpr int kInvalidHandle = 6;
constexpr int kOperationAborted = 995;

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

LinkFault FaultOf(const HidIo& io) {
  return io.gone ? LinkFault::Gone : LinkFault::IoFailed;
}

}  // namespace

IspLink::IspLink(TraceSink& trace, const LinkTiming& timing) : m_trace(trace), m_timing(timing) {}

void IspLink::Trace(const std::string& text, bool withTime) {
  TraceLine(m_trace, text, withTime);
}

// Takes the mutex because Interrupt may be using the previous device on another thread.
void IspLink::Attach(std::unique_ptr<HidDevice> device) {
  std::lock_guard lock(m_deviceMutex);
  m_device = std::move(device);
}

void IspLink::Close() {
  // Declared outside the locked block, so the device is destroyed after the mutex is released:
  // Interrupt finds either a whole device or none, and does not wait for the close.
  std::unique_ptr<HidDevice> closing;
  {
    std::lock_guard lock(m_deviceMutex);
    closing = std::move(m_device);
  }
}

void IspLink::Interrupt() {
  std::lock_guard lock(m_deviceMutex);
  if (m_device) m_device->Cancel();
}

void IspLink::ResetCounters() {
  m_packetCounter = 1;
  m_writeCount = 0;
}

// The request takes the current number and the counter moves one ahead, to the number its answer
// must carry. From 1: the request is 1, the answer 2, and the next request 3.
void IspLink::BuildNext(std::uint32_t code) {
  BuildRequest(m_txReport, code, m_packetCounter++);
}

bool IspLink::Exchange() {
  return WriteRequest() && ReadAnswer();
}

bool IspLink::WriteRequest() {
  m_linkError = LinkError::None;
  m_fault = LinkFault::None;
  // Computed here, after the callers have filled in their data, and kept for ReadAnswer to compare
  // with the sum the answer returns.
  m_txChecksum = RequestChecksum(m_txReport);
  auto failed = [this](int code, LinkFault fault) {
    Trace(std::to_string(m_writeCount) + "Failed to write data,error code:" + std::to_string(code));
    m_fault = fault;
    return false;
  };
  if (CancelRequested()) return failed(kOperationAborted, LinkFault::Cancelled);
  if (!m_device) return failed(kInvalidHandle, LinkFault::NoDevice);
  const HidIo io = m_device->Write(m_txReport.data(), m_txReport.size(), m_timing.writeMs);
  if (io.status == HidIo::Status::TimedOut) {
    Trace("Timeout[Write PENDING]");
    // An interrupted write can also come back as timed out; the cancel check tells the two apart.
    m_fault = CancelRequested() ? LinkFault::Cancelled : LinkFault::WriteTimedOut;
    return false;
  }
  if (io.status == HidIo::Status::Failed) return failed(io.error, FaultOf(io));
  ++m_writeCount;
  return true;
}

void IspLink::EraseWaitAdvance(unsigned& counter) {
  if (m_command != UpdateAprom || m_packetCounter != 4) return;
  // The step is counter / 100; the hook is told each new step, and every
  // slice once the last step is reached.
  if (counter % 100 == 0 && m_eraseHook) m_eraseHook(static_cast<int>(counter / 100));
  if (counter < kEraseWaitLast * 100u) ++counter;
}

bool IspLink::ReadFailed(int code) {
  Trace(std::to_string(m_answerCount) + "Failed to read data,error code:" + std::to_string(code));
  return false;
}

bool IspLink::ReadAnswer() {
  m_linkError = LinkError::None;
  m_fault = LinkFault::None;
  m_rxReport.fill(0);
  const bool erasing = m_command == UpdateAprom;
  const long long limit = erasing ? m_timing.eraseReadMs : m_timing.readMs;
  unsigned eraseCounter = kEraseWaitFirst * 100u;
  const auto start = Clock::now();

  for (;;) {
    // Wait for one input report in slices, so that a cancel from another
    // thread is noticed within one slice.
    HidIo io;
    for (;;) {
      if (CancelRequested()) {
        m_fault = LinkFault::Cancelled;
        return ReadFailed(kOperationAborted);
      }
      if (!m_device) {
        m_fault = LinkFault::NoDevice;
        return ReadFailed(kInvalidHandle);
      }
      io = m_device->Read(m_rxReport.data(), m_rxReport.size(), m_timing.sliceMs);
      if (io.status == HidIo::Status::Done) break;
      if (io.status == HidIo::Status::Failed) {
        m_fault = FaultOf(io);
        return ReadFailed(io.error);
      }
      EraseWaitAdvance(eraseCounter);
      if (ElapsedMs(start) > limit) {
        Trace("Time out[Read PENDING]");
        m_linkError = LinkError::TimedOut;
        return false;
      }
    }

    if (io.bytes < kReportSize) {
      Trace("Wrong size:" + std::to_string(io.bytes) + " " + std::to_string(kReportSize));
      ++m_packetCounter;
      m_linkError = LinkError::ShortAnswer;
      return false;
    }

    if (GetU32(m_rxReport, pkt::Number) != m_packetCounter) {
      // An answer to an earlier request: drop it and wait for ours.
      EraseWaitAdvance(eraseCounter);
      if (ElapsedMs(start) > limit) {
        Trace("Time out[Read]");
        if (m_timeOutBox) m_timeOutBox();
        m_linkError = LinkError::TimedOut;
        return false;
      }
      continue;
    }

    if (GetU16(m_rxReport, pkt::AnswerChecksum) != m_txChecksum) {
      std::string line = "Checksum error:";
      char hex[4];
      for (std::size_t i = m_rxReport.size(); i-- > 0;) {
        std::snprintf(hex, sizeof hex, "%02X ", m_rxReport[i]);
        line += hex;
      }
      char sum[16];
      std::snprintf(sum, sizeof sum, "gcksum=%04X ", m_txChecksum);
      line += sum;
      Trace(line, false);
      ++m_packetCounter;
      m_linkError = LinkError::ChecksumMismatch;
      return false;
    }

    if (erasing && m_packetCounter == 4) Trace("Erase success,sending next packet...");
    ++m_answerCount;
    ++m_packetCounter;
    return true;
  }
}

bool IspLink::SendSyncPackno() {
  BuildNext(SyncPackno);
  // Repeats the packet number as data. It is read back from the report because m_packetCounter is
  // already one ahead.
  PutU32(m_txReport, pkt::Data, GetU32(m_txReport, pkt::Number));
  return Exchange();
}

bool IspLink::SendCommand(std::int32_t code) {
  m_command = code;
  BuildNext(static_cast<std::uint32_t>(code));
  return Exchange();
}

std::optional<std::uint8_t> IspLink::GetVersion() {
  // The qualifier is needed: inside the class the plain name means this method, not the command
  // code.
  if (!SendCommand(halvix::GetVersion)) return std::nullopt;
  // Direct indexing has to skip the buffer's leading byte, which the GetU32 calls do not spell
  // out.
  return m_rxReport[1 + pkt::Data];
}

std::optional<std::uint32_t> IspLink::GetDeviceId() {
  if (!SendCommand(halvix::GetDeviceId)) return std::nullopt;
  return GetU32(m_rxReport, pkt::Data);
}

std::optional<ConfigWords> IspLink::ReadConfig() {
  if (!SendCommand(halvix::ReadConfig)) return std::nullopt;
  return ConfigWords{GetU32(m_rxReport, pkt::Data), GetU32(m_rxReport, pkt::Data + 4)};
}

bool IspLink::SendApromSize(std::uint32_t flashSize) {
  m_command = halvix::SendApromSize;
  BuildNext(halvix::SendApromSize);
  PutU32(m_txReport, pkt::Data, flashSize);
  return Exchange();
}

bool IspLink::SendUpdateAprom(std::uint32_t start, std::uint32_t size, const std::uint8_t* bytes,
                              std::size_t count) {
  // Sends whatever SetCommand or the last command left, so UpdateAprom must be set beforehand; the
  // erase wait and its time limit depend on it too.
  BuildNext(static_cast<std::uint32_t>(m_command));
  PutU32(m_txReport, pkt::Data, start);
  PutU32(m_txReport, pkt::Data + 4, size);
  // Bytes beyond the cap are dropped silently, so the caller must continue from the cap: of 60
  // bytes, 48 go out here.
  std::memcpy(&m_txReport[1 + pkt::Data + 8], bytes, std::min(count, pkt::FirstImageBytes));
  return Exchange();
}

bool IspLink::SendContinuation(const std::uint8_t* chunk, std::size_t count) {
  // Built over the previous request: bytes behind a short last chunk keep what
  // the packet before held, and the checksum covers them as written.
  m_txReport[0] = 0;
  PutU32(m_txReport, pkt::Command, Continuation);
  PutU32(m_txReport, pkt::Number, m_packetCounter++);
  std::memcpy(&m_txReport[1 + pkt::Data], chunk, std::min(count, pkt::DataSize));
  return Exchange();
}

// Changes only the code and number, so no other request may be built in between. If continuation 5
// got a short answer 6, the resend is 7, and WriteRequest computes its checksum afresh.
bool IspLink::SendResend() {
  PutU32(m_txReport, pkt::Command, ResendPacket);
  PutU32(m_txReport, pkt::Number, m_packetCounter++);
  return Exchange();
}

std::optional<std::uint16_t> IspLink::SendGetChecksum(std::uint32_t start, std::uint32_t size) {
  BuildNext(GetChecksum);
  PutU32(m_txReport, pkt::Data, start);
  PutU32(m_txReport, pkt::Data + 4, size);
  // An empty result means the exchange failed, which keeps it apart from a checksum of 0.
  if (!Exchange()) return std::nullopt;
  return GetU16(m_rxReport, pkt::Data);
}

bool IspLink::SendSetChecksum(std::uint32_t size, std::uint16_t checksum) {
  BuildNext(SetChecksum);
  PutU32(m_txReport, pkt::Data, size);
  PutU32(m_txReport, pkt::Data + 4, checksum);
  return Exchange();
}

bool IspLink::SendDisconnect() {
  // The counter is left at the number of an answer nobody reads, so ResetCounters must follow
  // before another exchange. The cancel check applies here too: while it says true, nothing is
  // written.
  BuildNext(Disconnect);
  return WriteRequest();
}

}  // namespace halvix
