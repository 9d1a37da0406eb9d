#pragma once

#include <functional>

#include "platform/qt/WindowLogic.h"
#include "ports/DeviceWatcher.h"
#include "ui/HalvixDlg.h"

namespace halvix {

// Routes the window's events to the main window object's handlers.
class HalvixDlgLogic final : public WindowLogic {
 public:
  // `watcher` may be null. `afterFirstShow` runs once the first show has
  // started the watcher, so that a caller can hook the watcher's descriptor
  // into the event loop.
  HalvixDlgLogic(CHalvixDlg& dlg, DeviceWatcher* watcher,
                 std::function<void()> afterFirstShow = {});

  void OnControlClicked(int id) override;
  void OnFirstShow() override;
  void OnClose() override { m_dlg.OnClose(); }
  void OnActivate(Activation state) override { m_dlg.OnActivate(state); }
  bool IsBusy() const override { return m_dlg.IsBusy(); }
  TextColour LabelColour(int id) const override;
  bool ApromTooBig() const override { return m_dlg.ApromTooBig(); }

 private:
  CHalvixDlg& m_dlg;
  DeviceWatcher* m_watcher;
  std::function<void()> m_afterFirstShow;
};

}  // namespace halvix
