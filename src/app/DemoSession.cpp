#include "app/DemoSession.h"

#include <QFile>

#include "app/DemoPanel.h"
#include "platform/qt/HalvixWindow.h"
#include "settings/ProfileFile.h"

// Resources of a static library are registered by hand.
static void InitDemoResources() {
  Q_INIT_RESOURCE(demo);
}

namespace halvix {

DemoSession::DemoSession(const SimOptions& sim, const std::filesystem::path& exePath)
    : m_sim(sim), m_watcher(m_sim, m_host) {
  InitDemoResources();
  PrepareSettings(sim);
  m_host.SetTraceSink(&m_trace);
  // Two 128 KB image buffers: on the heap.
  m_dlg = std::make_unique<CHalvixDlg>(m_host, m_sim, m_trace);
  m_dlg->SetConfigPath(m_configPath);
  m_logic = std::make_unique<HalvixDlgLogic>(*m_dlg, &m_watcher);
  m_host.SetLogic(m_logic.get());
  m_panel = new DemoPanel(m_sim, &m_host.Window());
  m_dlg->OnInitDialog(exePath);
}

DemoSession::~DemoSession() {
  Stop();
  m_host.SetLogic(nullptr);
}

void DemoSession::PrepareSettings(const SimOptions& sim) {
  const std::filesystem::path dir = m_dir.path().toStdString();
  m_samplePath = dir / "blinky.bin";
  m_configPath = dir / "config.ini";
  QFile::copy(QStringLiteral(":/sample/blinky.bin"), QString::fromStdString(m_samplePath.string()));
  QFile::setPermissions(QString::fromStdString(m_samplePath.string()),
                        QFile::ReadOwner | QFile::WriteOwner);
  // The simulated chip's own table: the user's config.ini may describe a
  // real chip of the same ID differently, or not at all.
  QFile table(QString::fromStdString(m_configPath.string()));
  const std::string content = SimDeviceTable(sim);
  if (table.open(QIODevice::WriteOnly)) table.write(content.data(), qint64(content.size()));
  table.close();
  profile::WriteString(m_configPath, "PATH", "APROM", m_samplePath.string());
}

void DemoSession::Show(bool withPanel) {
  m_host.Window().show();
  if (!withPanel) return;
  m_panel->show();
  m_panel->PlaceBeside(m_host.Window());
}

int DemoSession::Exec(bool withPanel) {
  if (withPanel) {
    // Placed once the window has its frame.
    QMetaObject::invokeMethod(
        m_panel,
        [this] {
          m_panel->show();
          m_panel->PlaceBeside(m_host.Window());
        },
        Qt::QueuedConnection);
  }
  m_host.Window().exec();
  Stop();
  return 0;
}

void DemoSession::Stop() {
  m_host.Shutdown();
  m_dlg->StopWorker();
}

}  // namespace halvix
