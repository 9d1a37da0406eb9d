#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace halvix {

class SimHidPort;

// A small tool window beside the demo's main window: plugs the simulated
// board in and out, arms a fault for the next transfer, makes the board
// restart after Disconnect, and shows the protocol violations it found.
class DemoPanel : public QWidget {
 public:
  DemoPanel(SimHidPort& sim, QWidget* parent);

  QPushButton* PlugInButton() const { return m_plugIn; }
  QPushButton* PullOutButton() const { return m_pullOut; }
  QComboBox* FaultChooser() const { return m_fault; }
  QSpinBox* RequestNumber() const { return m_request; }
  QPushButton* ArmButton() const { return m_arm; }
  QCheckBox* ResetsOnDisconnect() const { return m_resets; }
  QLabel* ViolationsLabel() const { return m_violations; }
  // Places the panel to the right of `window`'s frame.
  void PlaceBeside(const QWidget& window);

 private:
  void Arm();
  void RefreshState();

  SimHidPort& m_sim;
  QPushButton* m_plugIn;
  QPushButton* m_pullOut;
  QComboBox* m_fault;
  QSpinBox* m_request;
  QPushButton* m_arm;
  QLabel* m_state;
  QLabel* m_armed;
  QCheckBox* m_resets;
  QLabel* m_violations;
};

}  // namespace halvix
