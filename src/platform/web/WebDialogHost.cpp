#include "platform/web/WebDialogHost.h"

#include <emscripten.h>

#include "platform/web/WebAsync.h"
#include "ui/ControlIds.h"
#include "ui/HalvixDlg.h"

// clang-format off
EM_JS(void, halvix_ui_text, (int id, const char* text), {
  Module.halvixUi.setText(id, UTF8ToString(text));
});
EM_JS(void, halvix_ui_enable, (int id, int enabled), { Module.halvixUi.enable(id, enabled !== 0); });
EM_JS(void, halvix_ui_check, (int id, int checked), { Module.halvixUi.setCheck(id, checked !== 0); });
EM_JS(void, halvix_ui_progress, (int low, int high, int position), {
  Module.halvixUi.progress(low, high, position);
});
EM_JS(void, halvix_ui_box, (const char* text, const char* caption), {
  Module.halvixUi.messageBox(UTF8ToString(text), UTF8ToString(caption));
});
EM_ASYNC_JS(void, halvix_ui_box_wait, (const char* text, const char* caption), {
  await Module.halvixUi.messageBox(UTF8ToString(text), UTF8ToString(caption));
});
EM_JS(void, halvix_ui_release_boxes, (), { Module.halvixUi.releaseBoxes(); });
EM_JS(void, halvix_ui_beep, (int error), { Module.halvixUi.beep(error !== 0); });
EM_JS(void, halvix_ui_cursor, (int busy), { Module.halvixUi.cursor(busy !== 0); });
EM_JS(void, halvix_ui_colours, (int status, int result, int tooBig), {
  Module.halvixUi.colours(status, result, tooBig !== 0);
});
EM_JS(void, halvix_ui_trace, (const char* line), { Module.halvixUi.trace(UTF8ToString(line)); });
EM_JS(void, halvix_ui_post_soon, (), { Module.halvixLoop.postSoon(); });
// clang-format on

namespace halvix {

void WebDialogHost::SetText(int id, const std::string& text) {
  m_text[id] = text;
  halvix_ui_text(id, text.c_str());
}

std::string WebDialogHost::GetText(int id) {
  const auto it = m_text.find(id);
  return it == m_text.end() ? std::string() : it->second;
}

void WebDialogHost::Enable(int id, bool enabled) {
  m_enabled[id] = enabled;
  halvix_ui_enable(id, enabled ? 1 : 0);
}

bool WebDialogHost::IsEnabled(int id) {
  const auto it = m_enabled.find(id);
  return it == m_enabled.end() || it->second;
}

void WebDialogHost::SetCheck(int id, bool checked) {
  m_checked[id] = checked;
  halvix_ui_check(id, checked ? 1 : 0);
}

bool WebDialogHost::GetCheck(int id) {
  const auto it = m_checked.find(id);
  return it != m_checked.end() && it->second;
}

void WebDialogHost::SetProgressRange(int low, int high) {
  m_low = low;
  m_high = high;
  halvix_ui_progress(m_low, m_high, m_position);
}

void WebDialogHost::SetProgress(int position) {
  m_position = position;
  halvix_ui_progress(m_low, m_high, m_position);
}

int WebDialogHost::GetProgress() {
  return m_position;
}

void WebDialogHost::MessageBox(const std::string& text, const std::string& caption) {
  if (m_shutdown) return;
  if (!web::InWorkerPass()) {
    halvix_ui_box(text.c_str(), caption.c_str());
    return;
  }
  web::Suspension away;
  halvix_ui_box_wait(text.c_str(), caption.c_str());
}

void WebDialogHost::Shutdown() {
  m_shutdown = true;
  halvix_ui_release_boxes();
}

void WebDialogHost::PlayBeep(Beep kind) {
  halvix_ui_beep(kind == Beep::Error ? 1 : 0);
}

void WebDialogHost::RefreshCursor() {
  halvix_ui_cursor(m_dlg != nullptr && m_dlg->IsBusy() ? 1 : 0);
}

void WebDialogHost::RefreshColours() {
  if (m_dlg == nullptr) return;
  halvix_ui_colours(static_cast<int>(m_dlg->StatusColour()),
                    static_cast<int>(m_dlg->ResultColour()), m_dlg->ApromTooBig() ? 1 : 0);
}

std::optional<std::string> WebDialogHost::OpenFileDialog(const FileDialogRequest&) {
  std::optional<std::string> answer = std::move(m_fileAnswer);
  m_fileAnswer.reset();
  return answer;
}

void WebDialogHost::PostToUiThread(std::function<void()> fn) {
  m_posted.push_back(std::move(fn));
  halvix_ui_post_soon();
}

int WebDialogHost::RunPosted() {
  int ran = 0;
  while (!m_posted.empty()) {
    std::function<void()> fn = std::move(m_posted.front());
    m_posted.pop_front();
    fn();
    ++ran;
  }
  return ran;
}

void WebTraceSink::Write(const std::string& line) {
  halvix_ui_trace(line.c_str());
}

}  // namespace halvix
