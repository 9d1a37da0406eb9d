/*
 * Forwards window events to the dialog object, adding the order of the first show and the choice
 * of label colour.
 */
#include "platform/qt/HalvixDlgLogic.h"

#include <utility>

#include "ui/ControlIds.h"

namespace halvix {

HalvixDlgLogic::HalvixDlgLogic(CHalvixDlg& dlg, DeviceWatcher* watcher,
                               std::function<void()> afterFirstShow)
    : m_dlg(dlg), m_watcher(watcher), m_afterFirstShow(std::move(afterFirstShow)) {}

void HalvixDlgLogic::OnControlClicked(int id) {
  m_dlg.OnButtonClicked(id);
}

void HalvixDlgLogic::OnFirstShow() {
  m_dlg.OnFirstShow(m_watcher);
  // The callback defaults to empty, and calling an empty std::function would throw.
  if (m_afterFirstShow) m_afterFirstShow();
}

TextColour HalvixDlgLogic::LabelColour(int id) const {
  return id == ctl::Result ? m_dlg.ResultColour() : m_dlg.StatusColour();
}

}  // namespace halvix
