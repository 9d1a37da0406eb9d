// Ending the link and putting the window back into its disconnected look.
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"
#include "ui/Texts.h"

void CHalvixDlg::CloseLink(bool keepOutcome) {
  std::lock_guard disconnecting(m_disconnectMutex);
  // Held to the end: a search on the UI thread installs a new link only
  // before or after a disconnect, never in the middle of one.
  std::unique_lock link = TakeLinkFromWorker();
  // The operator has closed the link this operation ran on and opened
  // another; ending it would close the new one and drop its connect.
  if (OnWorkerThread() && !OperationOwnsLink()) return;
  std::shared_ptr<HidDevice> device;
  {
    std::lock_guard lock(m_handleMutex);
    device = m_hidHandle;
  }
  if (device) {
    BuildNext(Disconnect);
    // Goodbye goes out even when an exchange was just interrupted for it.
    WriteRequest(false);
    std::lock_guard lock(m_handleMutex);
    m_hidHandle.reset();
  }
  m_connected = 0;
  for (int id : {ctl::OpenFile, ctl::FileName, ctl::Start, ctl::Progress, ctl::FileSize,
                 ctl::Checksum, ctl::SaveCheck})
    m_host.Enable(id, false);
  m_host.SetText(ctl::Connect, txt::Connect);
  m_host.Enable(ctl::Connect, true);
  // Inside an operation the worker clears the flag itself, once the outcome
  // is on screen: a caller waiting for "not busy" must find it final.
  if (!OnWorkerThread()) m_busy.store(0, std::memory_order_release);
  m_packetCounter = 1;
  m_writeCount = 0;
  if (!keepOutcome) m_host.SetProgress(0);
  m_statusColour = 1;
  m_host.SetText(ctl::Status, IsSupportedDevice(m_deviceId) ? txt::Disconnected : txt::Unsupported);
  m_host.RefreshColours();
  m_queue[0] = 0;
  m_queueTotal = 0;
  if (keepOutcome) return;
  m_host.SetText(ctl::Result, "");
  m_host.SetText(ctl::Counter, "");
}
