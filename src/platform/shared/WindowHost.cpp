/*
 * Keeps a model of the dialog's controls and carries changes to the UI thread. The public control
 * setters go through Update, which edits the model under m_mutex and then shows the control
 * directly or queues its id for ShowChanged; the getters read the model alone. Message boxes run
 * under m_boxMutex instead: a caller off the UI thread posts the box and sleeps on a PendingBox
 * until the box closes or Shutdown releases it. Neither lock is held while controls are drawn,
 * boxes are shown or override answers run, so that code may call back into the host.
 */
#include "platform/shared/WindowHost.h"

#include <algorithm>
#include <utility>

#include "ui/ControlIds.h"

namespace halvix {

template <typename Change>
void WindowHost::Update(int id, Change change) {
  const bool ui = OnUiThread();
  bool post = false;
  {
    std::lock_guard lock(m_mutex);
    // An id seen for the first time gets an entry with the defaults here: empty text, enabled,
    // unchecked.
    change(m_controls[id]);
    if (!ui) {
      // Changes to 5, 7 and 5 again leave 5, 7 in the list; the pass shows each once, with its
      // latest state.
      if (std::find(m_changed.begin(), m_changed.end(), id) == m_changed.end())
        m_changed.push_back(id);
      // Read before the flag is set, so only the first change since the last pass posts a new one.
      post = !m_passPosted;
      m_passPosted = true;
    }
  }
  if (ui)
    ShowNow(id);
  else if (post)
    PostToUiThread([this] { ShowChanged(); });
}

void WindowHost::ShowChanged() {
  std::vector<int> ids;
  {
    std::lock_guard lock(m_mutex);
    // The list is taken and the flag cleared under one lock. A later change then finds the flag
    // false and posts its own pass; otherwise its id could wait in the list with no pass to come.
    ids.swap(m_changed);
    m_passPosted = false;
  }
  for (int id : ids) ShowNow(id);
}

void WindowHost::ShowNow(int id) {
  ControlState state;
  ProgressState progress;
  {
    std::lock_guard lock(m_mutex);
    state = m_controls[id];
    progress = m_progress;
  }
  ShowControl(id, state, progress);
}

void WindowHost::SetInitialText(int id, const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_controls[id].text = text;
}

void WindowHost::NoteClickedCheck(int id, bool checked) {
  std::lock_guard lock(m_mutex);
  m_controls[id].checked = checked;
}

void WindowHost::SetText(int id, const std::string& text) {
  Update(id, [&](ControlState& s) { s.text = text; });
}

std::string WindowHost::GetText(int id) {
  std::lock_guard lock(m_mutex);
  const auto it = m_controls.find(id);
  return it == m_controls.end() ? std::string() : it->second.text;
}

void WindowHost::Enable(int id, bool enabled) {
  Update(id, [&](ControlState& s) { s.enabled = enabled; });
}

bool WindowHost::IsEnabled(int id) {
  std::lock_guard lock(m_mutex);
  const auto it = m_controls.find(id);
  // An id without an entry reads as disabled, although a new entry starts enabled.
  return it != m_controls.end() && it->second.enabled;
}

void WindowHost::SetCheck(int id, bool checked) {
  Update(id, [&](ControlState& s) { s.checked = checked; });
}

bool WindowHost::GetCheck(int id) {
  std::lock_guard lock(m_mutex);
  const auto it = m_controls.find(id);
  return it != m_controls.end() && it->second.checked;
}

void WindowHost::SetProgressRange(int low, int high) {
  // The control's own state stays as it is; going through Update puts the write to m_progress
  // under m_mutex and gets the bar redrawn.
  Update(ctl::Progress, [&](ControlState&) {
    m_progress.low = low;
    m_progress.high = high;
  });
}

void WindowHost::SetProgress(int position) {
  Update(ctl::Progress, [&](ControlState&) { m_progress.position = position; });
}

int WindowHost::GetProgress() {
  std::lock_guard lock(m_mutex);
  return m_progress.position;
}

// ---- boxes and the file dialog

void WindowHost::PendingBox::Release() {
  std::lock_guard lock(mutex);
  done = true;
  closed.notify_all();
}

void WindowHost::SetMessageBoxOverride(MessageBoxOverride answer) {
  std::lock_guard lock(m_boxMutex);
  m_boxOverride = std::move(answer);
}

void WindowHost::SetFileDialogOverride(FileDialogOverride answer) {
  std::lock_guard lock(m_boxMutex);
  m_fileOverride = std::move(answer);
}

void WindowHost::ShowBoxHere(const std::string& text, const std::string& caption) {
  MessageBoxOverride answer;
  {
    std::lock_guard lock(m_boxMutex);
    answer = m_boxOverride;
  }
  if (answer)
    answer(text, caption);
  else
    ShowModalBox(text, caption);
}

void WindowHost::OpenBoxFor(const std::shared_ptr<PendingBox>& pending, const std::string& text,
                            const std::string& caption) {
  ShowModalBox(text, caption);
  pending->Release();
}

void WindowHost::MessageBox(const std::string& text, const std::string& caption) {
  if (OnUiThread()) {
    ShowBoxHere(text, caption);
    return;
  }
  // Shared by the caller, the list and the posted task, so it outlives a caller that Shutdown lets
  // go early.
  auto pending = std::make_shared<PendingBox>();
  {
    std::lock_guard lock(m_boxMutex);
    // Tested under the same lock as the push: either Shutdown finds this box in the list, or this
    // caller sees the flag and never waits.
    if (m_shutdown) return;
    m_pendingBoxes.push_back(pending);
  }
  PostToUiThread([this, pending, text, caption] {
    MessageBoxOverride answer;
    {
      std::lock_guard lock(m_boxMutex);
      if (m_shutdown) return;  // the caller has been released already
      answer = m_boxOverride;
    }
    if (!answer) {
      OpenBoxFor(pending, text, caption);
      return;
    }
    answer(text, caption);
    pending->Release();
  });
  {
    std::unique_lock lock(pending->mutex);
    // The test of done covers a release that came before the wait, as well as spurious wakeups.
    pending->closed.wait(lock, [&] { return pending->done; });
  }
  std::lock_guard lock(m_boxMutex);
  std::erase(m_pendingBoxes, pending);
}

void WindowHost::Shutdown() {
  std::vector<std::shared_ptr<PendingBox>> pending;
  {
    std::lock_guard lock(m_boxMutex);
    m_shutdown = true;
    // A copy, because each released caller erases its own entry from the list.
    pending = m_pendingBoxes;
  }
  for (const auto& box : pending) box->Release();
}

std::optional<std::string> WindowHost::OpenFileDialog(const FileDialogRequest& request) {
  if (!OnUiThread()) return std::nullopt;
  FileDialogOverride answer;
  {
    std::lock_guard lock(m_boxMutex);
    answer = m_fileOverride;
  }
  if (answer) return answer(request);
  return ShowFileDialog(request);
}

}  // namespace halvix
