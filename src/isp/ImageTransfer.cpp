// Writing the APROM image into the chip and proving it with the chip's own
// checksum.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/ImageLoader.h"
#include "link/LinkLock.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"
#include "ui/Texts.h"

void CHalvixDlg::OnStart() {
  const std::string path = m_host.GetText(ctl::FileName);
  SetApromPath(path);
  m_queue[0] = 0;
  const ImageSlot slot = Slot(Region::Aprom);
  if (!IsExistingFile(path) || slot.size == 0) {
    ShowError(txt::NoAprom);
    return;
  }
  const std::uint32_t available = ApromAvailable();
  // The buffer never holds more than 128 KB, whatever the chip's APROM.
  if (slot.size > available || slot.size > kImageBufferSize) {
    ShowError(txt::ApromTooBig);
    return;
  }
  // Summed wide: an image placed near the top of the address space must not
  // wrap around and pass as fitting.
  if (std::uint64_t{slot.startAddress} + slot.size > available) {
    ShowError(txt::ApromPastEnd);
    return;
  }
  m_queue[0] = 1;
  m_queue[1] = UpdateAprom;
  m_queueTotal = 1;
  m_host.Enable(ctl::SaveCheck, false);
  PostCommand(m_queue[1]);
}

bool CHalvixDlg::RunImageTransfer() {
  // The buffer must not change while it is sent.
  std::lock_guard images(m_imageMutex);
  const ImageSlot slot = Slot(Region::Aprom);
  const std::uint32_t start = slot.startAddress;
  const std::uint32_t size = std::min(slot.size, kImageBufferSize);
  const std::uint16_t imageChecksum = slot.checksum;
  if (size == 0) return false;

  {
    LinkLock link(*this);
    BuildNext(SyncPackno);
    PutU32(m_txReport, pkt::Data, GetU32(m_txReport, pkt::Number));
    if (!Exchange()) {
      Trace("Send sync packno cmd fail");
      m_host.SetProgress(0);
      return false;
    }
  }
  m_host.SetProgress(5);

  auto percentOf = [size](std::uint32_t sent) {
    return static_cast<std::uint32_t>(std::uint64_t{sent} * 100 / size);
  };
  std::uint32_t sent = 0;
  {
    LinkLock link(*this);
    BuildNext(static_cast<std::uint32_t>(m_command.load()));
    if (m_locked == 0) {
      Trace("Start address:" + NumberText(static_cast<std::int32_t>(start), true));
      Trace("Size:" + NumberText(static_cast<std::int32_t>(size), true));
    }
    PutU32(m_txReport, pkt::Data, start);
    PutU32(m_txReport, pkt::Data + 4, size);
    sent = std::min<std::uint32_t>(size, pkt::FirstImageBytes);
    std::memcpy(&m_txReport[1 + pkt::Data + 8], m_apromImage.data(), sent);
    if (!Exchange()) return false;
  }
  std::uint32_t percent = std::clamp<std::uint32_t>(percentOf(sent), 20, 100);
  m_lastPercent = percent;
  m_host.SetProgress(static_cast<int>(percent));

  int resends = 0;
  while (sent < size) {
    LinkLock link(*this);
    // Built over the previous request: bytes behind a short last chunk keep
    // what the packet before held.
    m_txReport[0] = 0;
    PutU32(m_txReport, pkt::Command, Continuation);
    PutU32(m_txReport, pkt::Number, m_packetCounter.fetch_add(1));
    const std::uint32_t chunk = std::min<std::uint32_t>(size - sent, pkt::DataSize);
    std::memcpy(&m_txReport[1 + pkt::Data], m_apromImage.data() + sent, chunk);
    sent += chunk;
    if (!WriteRequest()) return false;
    if (ReadAnswer()) {
      resends = 0;
      percent = std::min<std::uint32_t>(percentOf(sent) * 80 / 100 + 20, 100);
      m_lastPercent = percent;
      if (m_host.GetProgress() != static_cast<int>(percent))
        m_host.SetProgress(static_cast<int>(percent));
      continue;
    }
    if (m_linkError != -1 && m_linkError != -2) return false;
    // A board that keeps answering one chunk badly would otherwise keep the
    // transfer going for ever.
    if (++resends > m_timing.maxResendsPerChunk) {
      Trace("Resend limit reached, giving up");
      return false;
    }
    Trace("Resend this packet");
    PutU32(m_txReport, pkt::Command, ResendPacket);
    PutU32(m_txReport, pkt::Number, m_packetCounter.fetch_add(1));
    if (!Exchange()) return false;
    sent -= chunk;
  }

  Trace("Get checksum...");
  std::uint16_t flashChecksum = 0;
  if (!SendGetChecksum(start, size, flashChecksum)) {
    Trace("Get checksum error");
    return false;
  }
  if (flashChecksum != imageChecksum) {
    char text[48];
    std::snprintf(text, sizeof text, "Wrong checksum value:%X", flashChecksum);
    Trace(text);
    return false;
  }
  if (m_checksumReserve != 0) {
    Trace("Set checksum...");
    if (!SendSetChecksum(size, imageChecksum)) return false;
  }
  return true;
}
