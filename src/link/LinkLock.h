#pragma once

#include <mutex>

#include "ui/HalvixDlg.h"

// The worker's hold on the link for one exchange. It is published to
// ReadAnswer so that the read can let go of the link while the operator has a
// message box open, and a disconnect on the UI thread is never kept waiting
// for the operator.
class CHalvixDlg::LinkLock {
 public:
  explicit LinkLock(CHalvixDlg& dlg) : m_dlg(dlg), m_lock(dlg.m_linkMutex) {
    m_dlg.m_exchangeLock = &m_lock;
  }
  ~LinkLock() { m_dlg.m_exchangeLock = nullptr; }
  LinkLock(const LinkLock&) = delete;
  LinkLock& operator=(const LinkLock&) = delete;

 private:
  CHalvixDlg& m_dlg;
  std::unique_lock<std::mutex> m_lock;
};
