#include "ui/HalvixDlg.h"

#include <cstdio>
#include <ctime>

#include "image/ImageLoader.h"
#include "ui/ControlIds.h"
#include "ui/Texts.h"

std::atomic<CHalvixDlg*> g_mainWindow{nullptr};

std::string NumberText(std::int32_t value, bool hex) {
  char text[16];
  if (hex)
    std::snprintf(text, sizeof text, "0X%08X", static_cast<std::uint32_t>(value));
  else
    std::snprintf(text, sizeof text, "%d", value);
  return text;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

std::string ClockText() {
  // std::localtime shares one buffer between threads; both threads trace.
  static std::mutex clockMutex;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  {
    std::lock_guard lock(clockMutex);
    if (const std::tm* t = std::localtime(&now)) local = *t;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

CHalvixDlg::CHalvixDlg(DialogHost& host, HidPort& hid, TraceSink& trace)
    : m_host(host), m_hid(hid), m_trace(trace) {}

CHalvixDlg::~CHalvixDlg() {
  StopWorker();
  CHalvixDlg* self = this;
  g_mainWindow.compare_exchange_strong(self, nullptr);
}

void CHalvixDlg::Trace(const std::string& text, bool withTime, bool withLine) {
  std::string line = text;
  if (withTime) line += " (" + ClockText() + ")";
  if (withLine) line += "\r\n";
  m_trace.Write(line);
}

bool CHalvixDlg::OnInitDialog(const std::filesystem::path& exePath) {
  m_ispVersion = 0;
  m_deviceFound = 0;
  m_connected = 0;
  // The real folder, so that a link to the program finds its own config.ini.
  std::error_code error;
  std::filesystem::path real = std::filesystem::weakly_canonical(exePath, error);
  const std::string exe = error ? exePath.string() : real.string();
  {
    std::lock_guard lock(m_textMutex);
    m_exeDir = FolderOf(exe);
    if (m_exeDir.empty()) {
      m_apromPath.clear();
      m_dataFlashPath.clear();
    } else {
      m_apromPath = m_exeDir + "code.bin";
      m_dataFlashPath = m_exeDir + "data.bin";
    }
  }
  if (m_exeDir.empty()) Trace("Failed to get current path!");
  {
    std::lock_guard lock(m_textMutex);
    if (!m_configFilesSet)
      m_configFiles = settings::LocateConfigFiles(m_exeDir, settings::ProcessConfigEnvironment());
  }
  m_queue[0] = 0;
  m_queueTotal = 0;
  auto [width, height] = m_host.ClientSize();
  char text[48];
  std::snprintf(text, sizeof text, "width:%d height:%d", width, height);
  Trace(text);
  return true;
}

void CHalvixDlg::OnFirstShow(DeviceWatcher* watcher) {
  m_statusColour = 1;
  m_host.SetText(ctl::Status, txt::Disconnected);
  m_host.RefreshColours();
  m_host.SetText(ctl::FileName, FolderOf(ApromPath()));
  m_host.SetText(ctl::FileSize, "");
  m_host.SetText(ctl::Checksum, "");
  m_host.SetProgressRange(0, 100);
  for (int id : {ctl::OpenFile, ctl::FileName, ctl::Start, ctl::Progress, ctl::FileSize,
                 ctl::Checksum, ctl::SaveCheck})
    m_host.Enable(id, false);
  g_mainWindow = this;
  if (!m_worker.joinable()) {
    m_stopWorker = false;
    m_worker = std::thread([this] { IspWorker(); });
  }
  if (watcher)
    watcher->Start([this](DeviceWatcher::Event event, const std::string& path) {
      OnDeviceChange(event, path);
    });
  // The automatic connect. The worker started searching a moment ago; if it
  // has already found (and maybe connected) the board, a second "Connect"
  // now would only disconnect it again.
  Search(true);
}

void CHalvixDlg::OnClose() {
  DisconnectDevice();
}

void CHalvixDlg::StopWorker() {
  if (!m_worker.joinable()) return;
  {
    std::lock_guard lock(m_wakeMutex);
    m_stopWorker = true;
  }
  m_wake.notify_all();
  // An exchange in progress must end promptly, and a box the worker shows
  // must not keep it from seeing the stop.
  m_abortIo = true;
  CancelExchange();
  m_host.Shutdown();
  m_worker.join();
  m_abortIo = false;
}

bool CHalvixDlg::Pause(int ms, bool untilPost) {
  std::unique_lock lock(m_wakeMutex);
  m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    return m_stopWorker || (untilPost && m_busy.load(std::memory_order_acquire) == 1);
  });
  return !m_stopWorker;
}

std::string CHalvixDlg::ApromPath() const {
  std::lock_guard lock(m_textMutex);
  return m_apromPath;
}

void CHalvixDlg::SetApromPath(const std::string& path) {
  std::lock_guard lock(m_textMutex);
  m_apromPath = path;
}

std::string CHalvixDlg::DevicePath() const {
  std::lock_guard lock(m_textMutex);
  return m_devicePath;
}

settings::ConfigFiles CHalvixDlg::ConfigFilesInUse() const {
  std::lock_guard lock(m_textMutex);
  if (m_configFiles.settings.empty())
    return settings::OneConfigFile(std::filesystem::path(m_exeDir + "config.ini"));
  return m_configFiles;
}

std::filesystem::path CHalvixDlg::ConfigPath() const {
  return ConfigFilesInUse().settings;
}

void CHalvixDlg::SetConfigFiles(const settings::ConfigFiles& files) {
  std::lock_guard lock(m_textMutex);
  m_configFiles = files;
  m_configFilesSet = true;
}

void CHalvixDlg::SetConfigPath(const std::filesystem::path& path) {
  SetConfigFiles(settings::OneConfigFile(path));
}

ImageSlot CHalvixDlg::Slot(Region region) const {
  std::lock_guard lock(m_slotMutex);
  return m_images[region];
}

CHalvixDlg::Snapshot CHalvixDlg::State() const {
  Snapshot s{};
  s.connected = m_connected != 0;
  s.busy = m_busy != 0;
  s.deviceFound = m_deviceFound != 0;
  s.linkOpen = LinkOpen();
  s.ispVersion = m_ispVersion;
  s.deviceId = m_deviceId;
  s.config0 = m_config0;
  s.config1 = m_config1;
  s.flashSize = m_flashSize;
  s.apromSize = m_apromSize;
  s.dataFlashSize = m_dataFlashSize;
  s.dataFlashBase = m_dataFlashBase;
  s.packetCounter = m_packetCounter;
  s.locked = m_locked;
  s.checksumReserve = m_checksumReserve;
  s.queueCount = m_queue[0];
  s.queueTotal = m_queueTotal;
  s.linkError = m_linkError;
  s.statusColour = m_statusColour;
  s.apromTooBig = m_apromTooBig;
  {
    std::lock_guard lock(m_slotMutex);
    s.images = m_images;
  }
  {
    std::lock_guard lock(m_textMutex);
    s.apromPath = m_apromPath;
    s.dataFlashPath = m_dataFlashPath;
    s.devicePath = m_devicePath;
    s.exeDir = m_exeDir;
  }
  return s;
}

std::vector<std::uint8_t> CHalvixDlg::ImageBytes(Region region, std::size_t length) const {
  std::lock_guard lock(m_imageMutex);
  const ImageBuffer& buffer = region == Region::Aprom ? m_apromImage : m_dataFlashImage;
  length = std::min<std::size_t>(length, buffer.size());
  return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)};
}
