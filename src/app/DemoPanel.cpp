/*
 * Builds a small control window for a simulated board and keeps it in step with the port. Clicks
 * go straight to the shared SimHidPort, and RefreshState reads plug state and violations back from
 * it, both after a click and on a timer. The armed-fault label is the exception: Arm writes it, so
 * it shows the last choice made here, not what the port has left.
 */
#include "app/DemoPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "sim/SimHidPort.h"
#include "sim/SimOptions.h"

namespace halvix {

namespace {

constexpr int kStatePollMs = 200;
// How long a board that restarts after Disconnect stays away.
constexpr int kResetMs = 500;

}  // namespace

// The tool window has a title but no close button, because CustomizeWindowHint drops the default
// title bar buttons. The port is held by reference and must outlive the panel.
DemoPanel::DemoPanel(SimHidPort& sim, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint), m_sim(sim) {
  setWindowTitle(QStringLiteral("Simulated board"));

  m_plugIn = new QPushButton(QStringLiteral("Plug in"), this);
  m_pullOut = new QPushButton(QStringLiteral("Pull out"), this);
  m_state = new QLabel(this);
  auto* plugRow = new QHBoxLayout;
  plugRow->addWidget(m_plugIn);
  plugRow->addWidget(m_pullOut);

  m_fault = new QComboBox(this);
  m_fault->addItem(QStringLiteral("none"));
  // Entry 0, "none", carries no data; the entries after it carry their kind as an int, which Arm
  // casts back. The order of the kinds is therefore free, but "none" must stay first.
  for (SimFault::Kind kind : FaultKinds())
    m_fault->addItem(QString::fromLatin1(FaultKindName(kind)), static_cast<int>(kind));
  m_request = new QSpinBox(this);
  m_request->setRange(1, 99999);
  m_request->setToolTip(QStringLiteral("Requests the board receives from now on, counted from 1"));
  m_arm = new QPushButton(QStringLiteral("Arm"), this);
  m_armed = new QLabel(QStringLiteral("No fault armed"), this);

  auto* faults = new QFormLayout;
  faults->addRow(QStringLiteral("Fault:"), m_fault);
  faults->addRow(QStringLiteral("At request:"), m_request);

  m_resets = new QCheckBox(QStringLiteral("Restarts after Disconnect"), this);
  m_resets->setToolTip(
      QStringLiteral("The board leaves the bus after Disconnect and comes back a moment later"));
  m_violations = new QLabel(this);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(plugRow);
  layout->addWidget(m_state);
  layout->addSpacing(8);
  layout->addLayout(faults);
  layout->addWidget(m_arm);
  layout->addWidget(m_armed);
  layout->addSpacing(8);
  layout->addWidget(m_resets);
  layout->addWidget(m_violations);

  connect(m_plugIn, &QPushButton::clicked, this, [this] {
    // The button can lag the board by up to one poll, so the port is asked again before acting.
    if (!m_sim.Plugged()) m_sim.Plug();
    RefreshState();
  });
  connect(m_pullOut, &QPushButton::clicked, this, [this] {
    if (m_sim.Plugged()) m_sim.Unplug();
    RefreshState();
  });
  connect(m_arm, &QPushButton::clicked, this, &DemoPanel::Arm);
  connect(m_resets, &QCheckBox::toggled, this,
          [this](bool on) { m_sim.SetResetOnDisconnect(on ? kResetMs : -1); });
  // A fault can pull the board out on its own.
  auto* poll = new QTimer(this);
  connect(poll, &QTimer::timeout, this, &DemoPanel::RefreshState);
  poll->start(kStatePollMs);
  RefreshState();
}

void DemoPanel::Arm() {
  // Caught before the cast below, since the missing item data would read as 0 and pass for a kind.
  if (m_fault->currentIndex() == 0) {
    m_sim.ArmFaults({});
    m_armed->setText(QStringLiteral("No fault armed"));
    return;
  }
  SimFault fault;
  fault.kind = static_cast<SimFault::Kind>(m_fault->currentData().toInt());
  fault.index = static_cast<std::uint32_t>(m_request->value());
  m_sim.ArmFaults({fault});
  m_armed->setText(QStringLiteral("Armed: %1 at request %2")
                       .arg(QString::fromLatin1(FaultKindName(fault.kind)))
                       .arg(fault.index));
}

void DemoPanel::RefreshState() {
  const bool plugged = m_sim.Plugged();
  m_state->setText(plugged ? QStringLiteral("Board plugged in")
                           : QStringLiteral("Board pulled out"));
  m_plugIn->setEnabled(!plugged);
  m_pullOut->setEnabled(plugged);
  const auto violations = m_sim.Violations();
  m_violations->setText(
      violations.empty() ? QStringLiteral("No protocol violation")
                         : QStringLiteral("Protocol violations: %1, last: %2")
                               .arg(violations.size())
                               .arg(QString::fromStdString(DescribeViolation(violations.back()))));
}

void DemoPanel::PlaceBeside(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  // right() is the last column inside the frame: with left 100 and width 400 it is 499, so the
  // panel starts at 511.
  move(frame.right() + 12, frame.top());
}

}  // namespace halvix
