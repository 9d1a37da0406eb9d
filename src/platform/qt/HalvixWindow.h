#pragma once

#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <QMargins>
#include <QPalette>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/DialogTemplate.h"

namespace halvix {

class WindowLogic;

// The main window, built from a dialog template: fixed size, controls placed
// by dialog units, the banner in the top-left corner. It shows what it is
// told (UI thread only) and reports the operator's actions to a WindowLogic.
class HalvixWindow : public QDialog {
  Q_OBJECT

 public:
  explicit HalvixWindow(const DialogTemplate& dialog, QWidget* parent = nullptr);
  ~HalvixWindow() override;

  void SetLogic(WindowLogic* logic) { m_logic = logic; }
  // Called before the logic hears of a check box click, with the box's new state.
  void SetCheckListener(std::function<void(int id, bool checked)> listener) {
    m_checkListener = std::move(listener);
  }

  // The control with this ID, or null.
  QWidget* Control(int id) const;
  // Every control, in template order (group boxes and static texts included).
  const std::vector<QWidget*>& Controls() const { return m_controls; }
  DialogBaseUnits BaseUnits() const { return m_base; }
  const QFont& StatusFont() const { return m_statusFont; }

  // --- what the host applies (UI thread)
  void ShowText(int id, const std::string& text);
  void ShowEnabled(int id, bool enabled);
  void ShowCheck(int id, bool checked);
  void ShowProgress(int low, int high, int position);
  // Paints the status, result and file size colours as the logic says now.
  void RefreshColours();
  // Shows or drops the wait cursor as the logic's busy state says now.
  void RefreshCursor();

  // Runs `call` on the window's thread later, in the order of posting; safe
  // from any thread. The calls wait in a queue of ours rather than inside
  // Qt's event: a thread checker sees our lock, so what a call carries is
  // seen handed over, and not taken for a race through Qt's unchecked code.
  void Post(std::function<void()> call);
  Q_INVOKABLE void RunOnePosted();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildControls(const DialogTemplate& dialog);
  void ApplyColour(int id);
  bool ActivatedByClick() const;
  // Places the window's frame in the middle of the screen's free area.
  void CentreOnScreen();

  WindowLogic* m_logic = nullptr;
  std::mutex m_postedLock;
  std::deque<std::function<void()>> m_posted;
  std::function<void(int, bool)> m_checkListener;
  DialogBaseUnits m_base{};
  QFont m_statusFont;
  QPixmap m_banner;
  std::vector<QWidget*> m_controls;
  std::map<int, QWidget*> m_byId;
  std::map<int, QPalette> m_defaultPalettes;
  bool m_firstShowDone = false;
  // Where the window was centred, with the frame it was centred with, until
  // it has been centred with its real frame.
  std::optional<QPoint> m_centredAt;
  QMargins m_centredFrame;
  bool m_waitCursorShown = false;
  // Controls that had a cursor of their own before the wait cursor covered
  // them, with that cursor.
  std::vector<std::pair<QPointer<QWidget>, QCursor>> m_ownCursors;
  QTimer m_busyPoll;
  QElapsedTimer m_sinceLastPress;
};

// The dialog font for a template: its face, or a sans face of the same size
// where the face is the desktop's dialog-font alias.
QFont DialogFont(const DialogTemplate& dialog);
// "Arial" at the pixel size whose cell height is `cellHeight`, thin where the
// face has a thin weight.
QFont StatusFontWithCellHeight(int cellHeight);

}  // namespace halvix
