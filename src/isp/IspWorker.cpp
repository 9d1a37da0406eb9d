// The worker thread: it looks for the board until one was found, runs each
// posted operation and tells the operator how it ended.
#include <algorithm>
#include <cstdio>

#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"
#include "ui/Texts.h"

bool CHalvixDlg::PostCommand(std::int32_t code) {
  if (m_connected == 0 && code != GetVersion) {
    Trace("Device not found");
    return false;
  }
  if (!LinkOpen()) {
    Trace("Invalid device!");
    return false;
  }
  if (m_busy == 1) {
    Trace("Data in sending,try later!");
    return false;
  }
  m_host.SetText(ctl::Result, "");
  m_packetCounter = 1;
  m_writeCount = 0;
  {
    // One step under the worker's wake mutex: the worker cannot miss the post
    // between looking at the flag and starting its idle pause, and the end of
    // an operation cannot clear the flag of a post it has not seen.
    std::lock_guard wake(m_wakeMutex);
    m_command = code;
    m_postedCommand = code;
    ++m_postSerial;
    m_busy.store(1, std::memory_order_release);
  }
  m_host.SetProgress(0);
  m_wake.notify_all();
  return true;
}

void CHalvixDlg::IspWorker() {
  m_workerId = std::this_thread::get_id();
  while (!m_stopWorker) {
    if (m_deviceFound != 1) {
      Search(true);
      if (!Pause(m_timing.searchPauseMs)) break;
    }
    if (m_busy.load(std::memory_order_acquire) != 1) {
      if (!Pause(m_timing.idlePauseMs, /*untilPost=*/true)) break;
      continue;
    }
    std::uint64_t serial = 0;
    {
      std::lock_guard wake(m_wakeMutex);
      serial = m_postSerial.load();
      m_command = m_postedCommand.load();
    }
    m_operationLink = m_linkGeneration.load();
    if (const int total = m_queueTotal; total != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%d/%d", total - m_queue[0] + 1, total);
      m_host.SetText(ctl::Counter, text);
    }
    switch (m_command.load()) {
      case GetVersion: {
        const bool ok = m_operations->RunConnectSequence();
        EndOperation(serial);
        Trace(ok ? "Connect success!" : "Connect fail!");
        m_host.RefreshCursor();
        break;
      }
      case UpdateAprom:
        CompleteCommand(m_operations->RunImageTransfer(), serial);
        break;
      default:
        Trace("Unknown CMD!");
        CompleteCommand(false, serial);
        break;
    }
  }
}

void CHalvixDlg::EndOperation(std::uint64_t postSerial) {
  // A disconnect on the UI thread may have cleared the flag and a new command
  // been posted while this operation was still ending; that one must run.
  std::lock_guard wake(m_wakeMutex);
  if (m_postSerial.load() == postSerial) m_busy.store(0, std::memory_order_release);
  m_endedSerial = postSerial;
}

void CHalvixDlg::CompleteCommand(bool success, std::uint64_t postSerial) {
  // A disconnect from the UI thread that cut this operation short finishes
  // first; its clean-up must not wipe the outcome shown here.
  { std::lock_guard wait(m_disconnectMutex); }
  if (success) {
    if (m_queue[0] == 1) {
      m_host.PlayBeep(DialogHost::Beep::Default);
      DisconnectDevice();
    }
    Trace("Send success");
    m_resultColour = 2;
    m_host.SetText(ctl::Result, txt::Pass);
    m_host.SetProgress(100);
  } else {
    m_host.PlayBeep(DialogHost::Beep::Error);
    char text[48];
    std::snprintf(text, sizeof text, "Send fail:progress=%u%%", m_lastPercent);
    Trace(text);
    m_resultColour = 1;
    m_host.SetText(ctl::Result, txt::Fail);
    m_queue[0] = 1;
  }
  m_host.RefreshColours();
  const int count = --m_queue[0];
  EndOperation(postSerial);
  if (count <= 0) {
    m_host.RefreshCursor();
    m_host.Enable(ctl::SaveCheck, true);
  } else {
    Trace("\r\n \r\nNext CMD...");
    PostCommand(m_queue[static_cast<std::size_t>(std::min(count, 10))]);
  }
}
