/*
 * Carries out the dialog's requests with Qt widgets: control changes, message boxes, beeps, the
 * file dialog and descriptor watching. RunOnUiThread runs work in place on the window's thread and
 * queues it in the window from any other. A message box either runs a nested event loop
 * (ShowModalBox) or releases a PendingBox when it closes (OpenBoxFor). Both kinds are registered
 * in m_openBoxes, so that Shutdown can close them, ending the loops and releasing the waiters.
 */
#include "platform/qt/QtDialogHost.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <utility>

#include "link/Trace.h"
#include "platform/qt/HalvixWindow.h"
#include "ui/ControlIds.h"

#ifdef HALVIX_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace halvix {

namespace {

// A box's caption when the caller gives none.
constexpr const char* kProgramName = "halvix";

// "*.R18" also matches "x.r18": file names here are case-sensitive, the
// patterns come from a desktop where they are not. "*.*" means every file.
QString PatternsFor(const std::string& patterns) {
  QStringList out;
  for (const QString& pattern : QString::fromStdString(patterns).split(
           QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts)) {
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) {
      out << QStringLiteral("*");
      continue;
    }
    // "*.Bin" becomes "*.Bin *.bin *.BIN"; for "*.R18" the upper-case variant is a duplicate and
    // is dropped.
    for (const QString& variant : {pattern, pattern.toLower(), pattern.toUpper()})
      if (!out.contains(variant)) out << variant;
  }
  return out.join(QLatin1Char(' '));
}

// "R18 Files (*.R18)" with patterns "*.R18" gives "R18 Files (*.R18 *.r18)".
QString NameFilter(const std::string& label, const std::string& patterns) {
  QString name = QString::fromStdString(label).trimmed();
  const qsizetype open = name.lastIndexOf(QLatin1Char('('));
  // A label that is nothing but a parenthesised part has its bracket at 0 and is kept, so the name
  // never ends up empty through this cut.
  if (open > 0 && name.endsWith(QLatin1Char(')'))) name = name.left(open).trimmed();
  return QStringLiteral("%1 (%2)").arg(name, PatternsFor(patterns));
}

}  // namespace

// The thread and size are read from m_window, so it has to be declared before them: members
// initialise in declaration order. The constructing thread becomes the UI thread.
QtDialogHost::QtDialogHost(const DialogTemplate& dialog)
    : m_window(std::make_unique<HalvixWindow>(dialog)),
      m_uiThread(m_window->thread()),
      m_clientSize(m_window->width(), m_window->height()),
      m_soundPlaces(SoundPlacesOfThisMachine()) {
  for (const ControlTemplate& c : dialog.controls)
    if (c.id != -1) SetInitialText(c.id, c.text);
  // The window calls this before the logic hears of the click, so the logic's handler finds the
  // new state already noted.
  m_window->SetCheckListener([this](int id, bool checked) { NoteClickedCheck(id, checked); });
}

QtDialogHost::~QtDialogHost() {
  Shutdown();
#ifdef HALVIX_HAVE_CANBERRA
  if (m_sound) ca_context_destroy(static_cast<ca_context*>(m_sound));
#endif
}

void QtDialogHost::SetLogic(WindowLogic* logic) {
  m_window->SetLogic(logic);
}

bool QtDialogHost::OnUiThread() const {
  return QThread::currentThread() == m_uiThread;
}

// On the UI thread fn has finished on return and may overtake calls still queued; from another
// thread it runs later, so it must not refer to the caller's locals.
void QtDialogHost::RunOnUiThread(std::function<void()> fn) {
  if (OnUiThread())
    fn();
  else
    m_window->Post(std::move(fn));
}

// Queues even on the UI thread, so fn never runs inside the caller.
void QtDialogHost::PostToUiThread(std::function<void()> fn) {
  m_window->Post(std::move(fn));
}

// ---- controls

void QtDialogHost::ShowControl(int id, const ControlState& state, const ProgressState& progress) {
  // Touches the widgets directly, so this must run on the UI thread.
  HalvixWindow& window = *m_window;
  window.ShowEnabled(id, state.enabled);
  if (id == ctl::Progress) {
    window.ShowProgress(progress.low, progress.high, progress.position);
    return;
  }
  // Setting the check by program emits no clicked signal, so it does not come back through the
  // check listener.
  window.ShowCheck(id, state.checked);
  window.ShowText(id, state.text);
}

void QtDialogHost::RefreshCursor() {
  RunOnUiThread([this] { m_window->RefreshCursor(); });
}

void QtDialogHost::RefreshColours() {
  RunOnUiThread([this] { m_window->RefreshColours(); });
}

// ---- message boxes

QMessageBox* QtDialogHost::NewBox(const std::string& text, const std::string& caption) {
  auto* box = new QMessageBox(QMessageBox::NoIcon,
                              QString::fromStdString(caption.empty() ? kProgramName : caption),
                              QString::fromStdString(text), QMessageBox::Ok, m_window.get());
  box->setWindowModality(Qt::WindowModal);
  // Otherwise Qt would guess the format, and text that looks like markup would be rendered as
  // such.
  box->setTextFormat(Qt::PlainText);
  // The guarded pointer turns null when a box is deleted, so boxes need not be removed from the
  // list.
  m_openBoxes.emplace_back(box);
  return box;
}

void QtDialogHost::ShowModalBox(const std::string& text, const std::string& caption) {
  // The box can be destroyed during the nested loop, for instance with its parent window; the
  // pointer is then null and the delete does nothing.
  QPointer<QMessageBox> box = NewBox(text, caption);
  box->exec();
  delete box.data();
}

void QtDialogHost::OpenBoxFor(const std::shared_ptr<PendingBox>& pending, const std::string& text,
                              const std::string& caption) {
  // Shown without a nested event loop: the caller waits, the UI thread does not.
  QMessageBox* box = NewBox(text, caption);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QDialog::finished, [pending] { pending->Release(); });
  // Covers a box destroyed without finishing, which would leave the caller waiting. A normal close
  // fires both signals, so Release must tolerate a second call.
  QObject::connect(box, &QObject::destroyed, [pending] { pending->Release(); });
  box->open();
}

void QtDialogHost::CloseOpenBoxes() {
  for (const QPointer<QMessageBox>& box : m_openBoxes)
    if (box) box->reject();
  m_openBoxes.clear();
}

void QtDialogHost::Shutdown() {
  WindowHost::Shutdown();
  // From another thread the closing is only queued, so boxes may still be open on return.
  RunOnUiThread([this] { CloseOpenBoxes(); });
}

// ---- beeps, file dialog, descriptors

void QtDialogHost::PlayBeep(DialogHost::Beep kind) {
  RunOnUiThread([this, kind] { PlayBeepNow(kind); });
}

void QtDialogHost::PlayBeepNow(DialogHost::Beep kind) {
  if (!CanPlaySound(m_soundPlaces)) {
    // Asking the sound libraries anyway would only print their errors.
    if (m_trace)
      TraceLine(*m_trace, kind == DialogHost::Beep::Error ? "No sound output, error beep silent"
                                                          : "No sound output, beep silent");
    return;
  }
#ifdef HALVIX_HAVE_CANBERRA
  // Created at the first beep and kept. A failure leaves m_sound null, so the next beep tries
  // again and this one falls through to Qt's beep.
  if (!m_sound) {
    ca_context* context = nullptr;
    if (ca_context_create(&context) == CA_SUCCESS) {
      ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Halvix", nullptr);
      m_sound = context;
    }
  }
  if (m_sound) {
    const char* event = kind == DialogHost::Beep::Error ? "dialog-error" : "complete";
    if (ca_context_play(static_cast<ca_context*>(m_sound), 0, CA_PROP_EVENT_ID, event, nullptr) ==
        CA_SUCCESS)
      return;
  }
#else
  (void)kind;
#endif
  QApplication::beep();
}

std::optional<std::string> QtDialogHost::ShowFileDialog(const FileDialogRequest& request) {
  QFileDialog dialog(m_window.get());
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  QStringList filters;
  for (const auto& [label, patterns] : request.filters) filters << NameFilter(label, patterns);
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  // The directory comes first because a bare file name refers to the dialog's current directory.
  if (!request.initialDir.empty()) dialog.setDirectory(QString::fromStdString(request.initialDir));
  if (!request.initialName.empty()) dialog.selectFile(QString::fromStdString(request.initialName));
  // The nested event loop lets posted calls run before the choice is made.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFileInfo(dialog.selectedFiles().front()).absoluteFilePath().toStdString();
}

void QtDialogHost::WatchDescriptor(int fd, std::function<void()> dispatch) {
  if (fd < 0) return;
  // The window owns the notifier, so fd must stay open as long as the window watches it. dispatch
  // runs on the UI thread and has to read what is pending, or the notifier fires again at once.
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, m_window.get());
  QObject::connect(notifier, &QSocketNotifier::activated, m_window.get(),
                   [dispatch = std::move(dispatch)] { dispatch(); });
}

}  // namespace halvix
