#include "platform/qt/HalvixWindow.h"

#include <qdrawutil.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "platform/qt/WindowLogic.h"
#include "ui/ControlIds.h"

// Resources of a static library are registered by hand.
static void InitHalvixResources() {
  Q_INIT_RESOURCE(halvix);
}

namespace halvix {

namespace {

constexpr int kBusyPollMs = 30;
// A press this recent means the activation came from a click into the window.
constexpr qint64 kClickActivationMs = 300;
constexpr int kStatusCellHeight = 25;
const QColor kRed(255, 0, 0);
const QColor kGreen(73, 200, 73);

bool IsStatusLabel(int id) {
  return id == ctl::Status || id == ctl::Result;
}

// Where a group box draws its caption.
QRect GroupCaptionRect(const QGroupBox& group) {
  const QFontMetrics metrics(group.font());
  const int width = metrics.horizontalAdvance(group.title());
  return QRect(metrics.averageCharWidth(), 0, std::min(width, group.width()), metrics.height());
}

// The part of a progress bar filled in the highlight colour.
QRect HighlightBarFilledRect(const QProgressBar& bar) {
  // One pixel of the groove's face shows all round, inside its border.
  const QRect inside = bar.rect().adjusted(2, 2, -2, -2);
  const qint64 span = qint64(bar.maximum()) - bar.minimum();
  if (span <= 0 || inside.isEmpty()) return {};
  const qint64 done = std::clamp<qint64>(qint64(bar.value()) - bar.minimum(), 0, span);
  const int width = static_cast<int>(inside.width() * done / span);
  return QRect(inside.left(), inside.top(), width, inside.height());
}

// A group box as the desktop's dialogs draw it: the frame's top edge runs
// through the middle of the caption, which interrupts it a little way in.
// The toolkit's own styles put the caption above the frame instead, where it
// reads as belonging to the controls above.
class GroupFrame final : public QGroupBox {
 public:
  GroupFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect caption = GroupCaptionRect(*this);
    painter.save();
    // Two pixels of air either side of the caption.
    painter.setClipRegion(QRegion(rect()) - QRegion(caption.adjusted(-2, 0, 2, 0)));
    // Etched in the desktop's shades. The styles' own group frame is not
    // used: some keep the caption's height free above it whatever the caption.
    qDrawShadeRect(&painter, rect().adjusted(0, caption.center().y(), 0, 0), palette(), true, 1, 0);
    painter.restore();
    style()->drawItemText(&painter, caption,
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), title(), QPalette::WindowText);
  }
};

// The bar fills with the desktop's highlight colour, also while the bar is
// disabled: a finished run keeps showing a full bar after the link is
// closed, as on the desktop's own progress bars. The styles would grey it
// out, or shade it into a gradient.
class HighlightBar final : public QProgressBar {
 public:
  explicit HighlightBar(QWidget* parent) : QProgressBar(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, this);
    const QRect filled = HighlightBarFilledRect(*this);
    if (!filled.isEmpty())
      painter.fillRect(filled, palette().color(QPalette::Active, QPalette::Highlight));
  }
};

}  // namespace

QFont DialogFont(const DialogTemplate& dialog) {
  const QString face = QString::fromUtf8(dialog.fontFace);
  QFont font;
  if (face == QLatin1String("MS Shell Dlg") || face == QLatin1String("MS Shell Dlg 2")) {
    // A metric-compatible sans where it is installed, the desktop's sans otherwise.
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  } else {
    font.setFamily(face);
  }
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(dialog.fontPoints);
  return font;
}

QFont StatusFontWithCellHeight(int cellHeight) {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Thin);
  // The face is asked for by cell height, the toolkit sizes by em: take the
  // largest pixel size whose cell still fits.
  for (int pixels = cellHeight; pixels > 1; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).height() <= cellHeight) break;
  }
  return font;
}

HalvixWindow::HalvixWindow(const DialogTemplate& dialog, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  InitHalvixResources();
  setWindowTitle(QString::fromUtf8(dialog.caption));
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64})
    icon.addFile(QStringLiteral(":/icons/halvix-%1.png").arg(size), QSize(size, size));
  setWindowIcon(icon);
  m_banner.load(QStringLiteral(":/banner.png"));

  const QFont font = DialogFont(dialog);
  setFont(font);
  const QFontMetrics metrics(font);
  m_base = BaseUnitsFromFont(metrics.horizontalAdvance(QString::fromLatin1(kBaseUnitLetters)),
                             metrics.height());
  m_statusFont = StatusFontWithCellHeight(kStatusCellHeight);
  setFixedSize(DluToPixelsX(dialog.width, m_base), DluToPixelsY(dialog.height, m_base));
  setSizeGripEnabled(false);

  BuildControls(dialog);

  m_busyPoll.setInterval(kBusyPollMs);
  connect(&m_busyPoll, &QTimer::timeout, this, &HalvixWindow::RefreshCursor);
  m_busyPoll.start();
  qApp->installEventFilter(this);
}

HalvixWindow::~HalvixWindow() {
  qApp->removeEventFilter(this);
}

void HalvixWindow::BuildControls(const DialogTemplate& dialog) {
  QWidget* previousTabStop = nullptr;
  std::vector<QWidget*> groups;
  for (const ControlTemplate& c : dialog.controls) {
    const QString text = QString::fromUtf8(c.text);
    QWidget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::DefaultButton:
      case ControlKind::Button: {
        auto* button = new QPushButton(text, this);
        button->setDefault(c.kind == ControlKind::DefaultButton);
        const int id = c.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
          if (m_logic) m_logic->OnControlClicked(id);
        });
        widget = button;
        break;
      }
      case ControlKind::Progress: {
        auto* bar = new HighlightBar(this);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        widget = bar;
        break;
      }
      case ControlKind::GroupBox: {
        widget = new GroupFrame(text, this);
        groups.push_back(widget);
        break;
      }
      case ControlKind::EditReadOnly: {
        auto* edit = new QLineEdit(text, this);
        edit->setReadOnly(true);
        edit->setFrame(c.Has(kBorder));
        widget = edit;
        break;
      }
      case ControlKind::Static: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::CheckBox: {
        auto* box = new QCheckBox(text, this);
        const int id = c.id;
        connect(box, &QCheckBox::clicked, this, [this, id](bool checked) {
          if (m_checkListener) m_checkListener(id, checked);
          if (m_logic) m_logic->OnControlClicked(id);
        });
        widget = box;
        break;
      }
    }
    if (c.id != -1) {
      widget->setObjectName(QStringLiteral("ctl%1").arg(c.id));
      m_byId[c.id] = widget;
    }
    if (c.Has(kStatusFont)) widget->setFont(m_statusFont);
    // Group boxes and static texts let clicks through to what lies below,
    // as the desktop's own dialogs do.
    if (c.kind == ControlKind::GroupBox || c.kind == ControlKind::Static)
      widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setGeometry(DluToPixelsX(c.x, m_base), DluToPixelsY(c.y, m_base),
                        DluToPixelsX(c.width, m_base), DluToPixelsY(c.height, m_base));
    if (c.Has(kTabStop)) {
      widget->setFocusPolicy(Qt::StrongFocus);
      if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    } else {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    m_controls.push_back(widget);
  }
  // Frames below the controls they surround.
  for (QWidget* group : groups) group->lower();
  for (int id : {ctl::Status, ctl::Result, ctl::FileSize})
    if (QWidget* w = Control(id)) m_defaultPalettes[id] = w->palette();
}

QWidget* HalvixWindow::Control(int id) const {
  const auto it = m_byId.find(id);
  return it == m_byId.end() ? nullptr : it->second;
}

void HalvixWindow::ShowText(int id, const std::string& text) {
  QWidget* widget = Control(id);
  if (!widget) return;
  const QString value = QString::fromStdString(text);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // Unchanged text keeps the operator's selection.
    if (edit->text() == value) {
      ApplyColour(id);
      return;
    }
    edit->setText(value);
    // Long paths show from their start, like the desktop's edit boxes.
    edit->setCursorPosition(0);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
  }
  ApplyColour(id);
}

void HalvixWindow::ShowEnabled(int id, bool enabled) {
  if (QWidget* widget = Control(id)) widget->setEnabled(enabled);
}

void HalvixWindow::ShowCheck(int id, bool checked) {
  if (auto* box = qobject_cast<QAbstractButton*>(Control(id))) box->setChecked(checked);
}

void HalvixWindow::ShowProgress(int low, int high, int position) {
  if (auto* bar = qobject_cast<QProgressBar*>(Control(ctl::Progress))) {
    bar->setRange(low, high);
    bar->setValue(std::clamp(position, std::min(low, high), std::max(low, high)));
  }
}

void HalvixWindow::RefreshColours() {
  for (int id : {ctl::Status, ctl::Result, ctl::FileSize}) ApplyColour(id);
}

void HalvixWindow::ApplyColour(int id) {
  const auto base = m_defaultPalettes.find(id);
  if (base == m_defaultPalettes.end() || !m_logic) return;
  QWidget* widget = Control(id);
  std::optional<QColor> colour;
  if (id == ctl::FileSize) {
    if (m_logic->ApromTooBig()) colour = kRed;
  } else if (IsStatusLabel(id)) {
    const TextColour label = m_logic->LabelColour(id);
    if (label == TextColour::Red) colour = kRed;
    if (label == TextColour::Green) colour = kGreen;
  }
  QPalette palette = base->second;
  if (colour) {
    // A disabled box keeps the desktop's grey text.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      palette.setColor(group, widget->foregroundRole(), *colour);
  }
  if (palette != widget->palette()) widget->setPalette(palette);
}

void HalvixWindow::RefreshCursor() {
  const bool busy = m_logic && m_logic->IsBusy();
  if (busy == m_waitCursorShown) return;
  m_waitCursorShown = busy;
  // On this window and its controls only, not application-wide: a message
  // box or the file dialog shown meanwhile keeps the normal cursor, as the
  // operator must be able to use it.
  if (busy) {
    m_ownCursors.clear();
    for (QWidget* widget : findChildren<QWidget*>()) {
      // Controls with a cursor of their own (the edit boxes) would show it
      // over the wait cursor; boxes and dialogs are windows of their own.
      if (widget->window() != this || !widget->testAttribute(Qt::WA_SetCursor)) continue;
      m_ownCursors.emplace_back(widget, widget->cursor());
      widget->setCursor(Qt::WaitCursor);
    }
    setCursor(Qt::WaitCursor);
  } else {
    for (auto& [widget, cursor] : m_ownCursors)
      if (widget) widget->setCursor(cursor);
    m_ownCursors.clear();
    unsetCursor();
  }
}

bool HalvixWindow::ActivatedByClick() const {
  if (QApplication::mouseButtons() != Qt::NoButton) return true;
  return m_sinceLastPress.isValid() && m_sinceLastPress.elapsed() <= kClickActivationMs;
}

void HalvixWindow::Post(std::function<void()> call) {
  {
    std::lock_guard lock(m_postedLock);
    m_posted.push_back(std::move(call));
  }
  // One queued invocation per call keeps a nested event loop (a message box)
  // running later calls just as Qt would run queued functors.
  QMetaObject::invokeMethod(this, "RunOnePosted", Qt::QueuedConnection);
}

void HalvixWindow::RunOnePosted() {
  std::function<void()> call;
  {
    std::lock_guard lock(m_postedLock);
    if (m_posted.empty()) return;
    call = std::move(m_posted.front());
    m_posted.pop_front();
  }
  call();
}

bool HalvixWindow::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  if (m_logic) {
    if (event->type() == QEvent::WindowActivate)
      m_logic->OnActivate(ActivatedByClick() ? Activation::ClickActive : Activation::Active);
    else if (event->type() == QEvent::WindowDeactivate)
      m_logic->OnActivate(Activation::Inactive);
  }
  return handled;
}

bool HalvixWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Paint) {
    // The colours are read when a control paints, so an uncovered label
    // shows the colour in force now.
    for (const auto& [id, palette] : m_defaultPalettes)
      if (watched == Control(id)) ApplyColour(id);
    return QDialog::eventFilter(watched, event);
  }
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // isAncestorOf stays within this window: message boxes stay clickable.
    if (widget && (widget == this || isAncestorOf(widget))) {
      if (type == QEvent::MouseButtonPress) m_sinceLastPress.start();
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && m_logic && m_logic->IsBusy()) return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void HalvixWindow::CentreOnScreen() {
  // The screen the operator works on: the one under the pointer.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = this->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Unknown (zero) until the window manager has framed the window.
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const QSize outer = size().grownBy(frame);
  // A window's position is that of its frame.
  m_centredAt = QPoint(area.left() + (area.width() - outer.width()) / 2,
                       area.top() + (area.height() - outer.height()) / 2);
  m_centredFrame = frame;
  move(*m_centredAt);
}

void HalvixWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_firstShowDone) return;
  m_firstShowDone = true;
  // The toolkit would guess the frame's size and place the window well above
  // the middle; the desktop centres a program's dialog frame and all.
  CentreOnScreen();
  if (m_logic) m_logic->OnFirstShow();
}

void HalvixWindow::closeEvent(QCloseEvent* event) {
  // Only the close command arrives here; Escape ends the dialog without it.
  if (m_logic) m_logic->OnClose();
  QDialog::closeEvent(event);
}

void HalvixWindow::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // Once shown, the frame's size is known: centre once more if it changed
  // what centred means, unless the operator has moved the window meanwhile.
  if (m_centredAt && windowHandle() && windowHandle()->frameMargins() != m_centredFrame) {
    const QPoint placed = *m_centredAt;
    m_centredAt.reset();
    QTimer::singleShot(0, this, [this, placed] {
      if (pos() == placed) CentreOnScreen();
      m_centredAt.reset();
    });
  }
  QPainter painter(this);
  painter.drawPixmap(QRect(0, 0, 300, 100), m_banner);
}

}  // namespace halvix
