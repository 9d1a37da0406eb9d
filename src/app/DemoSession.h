#pragma once

#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include "platform/qt/HalvixDlgLogic.h"
#include "platform/qt/QtDialogHost.h"
#include "ports/TraceSink.h"
#include "sim/SimHidPort.h"
#include "sim/SimWatcher.h"
#include "ui/HalvixDlg.h"

namespace halvix {

class DemoPanel;

// The real window on a simulated board, with a settings folder of its own:
// the simulated chip's device table, whose remembered image is the sample program,
// so that the first connection and the Open File dialog start there.
class DemoSession {
 public:
  // `exePath`: the program's path.
  DemoSession(const SimOptions& sim, const std::filesystem::path& exePath);
  ~DemoSession();
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  QtDialogHost& Host() { return m_host; }
  CHalvixDlg& Dlg() { return *m_dlg; }
  SimHidPort& Sim() { return m_sim; }
  DemoPanel& Panel() { return *m_panel; }
  std::filesystem::path SamplePath() const { return m_samplePath; }
  std::filesystem::path ConfigPath() const { return m_configPath; }

  // Shows the main window, and the panel beside it unless `withPanel` is false.
  void Show(bool withPanel = true);
  // Runs the window until it closes, then stops the worker.
  int Exec(bool withPanel = true);
  // The window has closed: no box may wait any more, the worker ends.
  void Stop();

 private:
  void PrepareSettings(const SimOptions& sim);

  QTemporaryDir m_dir;
  std::filesystem::path m_samplePath;
  std::filesystem::path m_configPath;
  SimHidPort m_sim;
  NullTraceSink m_trace;
  QtDialogHost m_host;
  SimWatcher m_watcher;
  std::unique_ptr<CHalvixDlg> m_dlg;
  std::unique_ptr<HalvixDlgLogic> m_logic;
  DemoPanel* m_panel;  // owned by the window
};

}  // namespace halvix
