// Moving one request and its answer across the HID link, with the time limits
// and the answer checks the boot loader's protocol relies on.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "link/LinkLock.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"
#include "ui/Texts.h"

namespace {

// Error codes the trace lines report when the link itself refused the step.
constexpr int kInvalidHandle = 6;
constexpr int kOperationAborted = 995;

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

bool CHalvixDlg::LinkOpen() const {
  std::lock_guard lock(m_handleMutex);
  return m_hidHandle != nullptr;
}

bool CHalvixDlg::OperationOwnsLink() const {
  return m_operationLink.load() == m_linkGeneration.load();
}

std::shared_ptr<HidDevice> CHalvixDlg::ExchangeDevice() const {
  if (OnWorkerThread() && !OperationOwnsLink()) return nullptr;
  std::lock_guard lock(m_handleMutex);
  return m_hidHandle;
}

std::unique_lock<std::mutex> CHalvixDlg::TakeLinkFromWorker() {
  std::unique_lock lock(m_linkMutex, std::defer_lock);
  if (OnWorkerThread()) {
    lock.lock();
    return lock;
  }
  // Every wait of an exchange is cut into short slices that look at the abort
  // flag, and Cancel wakes a wait in progress; keep cancelling until the
  // worker has let go, so that a cancel landing between two calls is not lost.
  // Polled with try_lock rather than a timed lock: ThreadSanitizer does not
  // see the clock-based lock that a timed wait uses here, and would then take
  // every unlock of the link for a fault and miss the races it guards.
  m_abortIo = true;
  while (!lock.try_lock()) {
    CancelExchange();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_abortIo = false;
  return lock;
}

void CHalvixDlg::BuildNext(std::uint32_t code) {
  BuildRequest(m_txReport, code, m_packetCounter.fetch_add(1));
}

bool CHalvixDlg::Exchange() {
  return WriteRequest() && ReadAnswer();
}

bool CHalvixDlg::WriteRequest(bool interruptible) {
  m_linkError = 0;
  m_txChecksum = RequestChecksum(m_txReport);
  auto failed = [this](int code) {
    Trace(std::to_string(m_writeCount.load()) +
          "Failed to write data,error code:" + std::to_string(code));
    return false;
  };
  if (interruptible && m_abortIo) return failed(kOperationAborted);
  std::shared_ptr<HidDevice> device = ExchangeDevice();
  if (!device) return failed(kInvalidHandle);
  HidIo io = device->Write(m_txReport.data(), m_txReport.size(), m_timing.writeMs);
  if (io.status == HidIo::Status::TimedOut) {
    Trace("Timeout[Write PENDING]");
    return false;
  }
  if (io.status == HidIo::Status::Failed) return failed(io.error);
  ++m_writeCount;
  return true;
}

void CHalvixDlg::CancelExchange() {
  std::lock_guard handle(m_handleMutex);
  if (m_hidHandle) m_hidHandle->Cancel();
}

void CHalvixDlg::EraseWaitAdvance(unsigned& counter) {
  if (m_command != UpdateAprom || m_packetCounter != 4) return;
  // The position is counter / 100; the bar only needs telling when it changes.
  if (counter % 100 == 0) m_host.SetProgress(static_cast<int>(counter / 100));
  if (counter < 2000) ++counter;
}

bool CHalvixDlg::ReadAnswer() {
  m_linkError = 0;
  m_rxReport.fill(0);
  const bool erasing = m_command == UpdateAprom;
  const long long limit = erasing ? m_timing.eraseReadMs : m_timing.readMs;
  unsigned eraseCounter = 500;
  const auto start = Clock::now();
  auto failed = [this](int code) {
    Trace(std::to_string(m_answerCount.load()) +
          "Failed to read data,error code:" + std::to_string(code));
    return false;
  };

  for (;;) {
    // Wait for one input report, in slices, so that a disconnect from the UI
    // thread or a stop is noticed within one slice.
    HidIo io;
    for (;;) {
      if (m_abortIo) return failed(kOperationAborted);
      std::shared_ptr<HidDevice> device = ExchangeDevice();
      if (!device) return failed(kInvalidHandle);
      io = device->Read(m_rxReport.data(), m_rxReport.size(), m_timing.sliceMs);
      if (io.status == HidIo::Status::Done) break;
      if (io.status == HidIo::Status::Failed) return failed(io.error);
      EraseWaitAdvance(eraseCounter);
      if (ElapsedMs(start) > limit) {
        Trace("Time out[Read PENDING]");
        m_linkError = -3;
        return false;
      }
    }

    if (io.bytes < kReportSize) {
      Trace("Wrong size:" + std::to_string(io.bytes) + " " + std::to_string(kReportSize));
      ++m_packetCounter;
      m_linkError = -1;
      return false;
    }

    if (GetU32(m_rxReport, pkt::Number) != m_packetCounter) {
      // An answer to an earlier request: drop it and wait for ours.
      EraseWaitAdvance(eraseCounter);
      if (ElapsedMs(start) > limit) {
        Trace("Time out[Read]");
        if (m_exchangeLock && m_exchangeLock->owns_lock()) {
          m_exchangeLock->unlock();
          ShowError(txt::TimeOutBox);
          m_exchangeLock->lock();
        } else {
          ShowError(txt::TimeOutBox);
        }
        m_linkError = -3;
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
      m_linkError = -2;
      return false;
    }

    if (erasing && m_packetCounter == 4) Trace("Erase success,sending next packet...");
    ++m_answerCount;
    ++m_packetCounter;
    return true;
  }
}

bool CHalvixDlg::SendSyncPackno() {
  LinkLock link(*this);
  BuildNext(SyncPackno);
  PutU32(m_txReport, pkt::Data, GetU32(m_txReport, pkt::Number));
  return Exchange();
}

bool CHalvixDlg::SendCommand(std::int32_t code) {
  LinkLock link(*this);
  m_command = code;
  BuildNext(static_cast<std::uint32_t>(code));
  return Exchange();
}

bool CHalvixDlg::SendGetChecksum(std::uint32_t start, std::uint32_t size, std::uint16_t& checksum) {
  LinkLock link(*this);
  BuildNext(GetChecksum);
  PutU32(m_txReport, pkt::Data, start);
  PutU32(m_txReport, pkt::Data + 4, size);
  if (!Exchange()) return false;
  checksum = GetU16(m_rxReport, pkt::Data);
  return true;
}

bool CHalvixDlg::SendSetChecksum(std::uint32_t size, std::uint16_t checksum) {
  LinkLock link(*this);
  BuildNext(SetChecksum);
  PutU32(m_txReport, pkt::Data, size);
  PutU32(m_txReport, pkt::Data + 4, checksum);
  return Exchange();
}
