// The window's state, its start-up and shutdown, and how the worker's events
// reach the UI thread.
#include "ui/HalvixDlg.h"

#include <cstdio>
#include <type_traits>

#include "Version.h"
#include "link/Trace.h"
#include "ports/PathText.h"
#include "settings/DeviceTable.h"
#include "texts/LoadFailureBox.h"
#include "texts/Texts.h"
#include "ui/ControlIds.h"

namespace halvix {

std::string FolderOf(const std::string& path) {
  // Windows separates folders by a backslash and by '/' alike; elsewhere a
  // backslash is part of a name.
  constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == '\\';
  // The last separator of either kind wins on Windows: "C:\tools/halvix.exe" splits at the '/' and
  // gives "C:\tools/".
  const auto slash = kBackslashSeparates ? path.find_last_of("/\\") : path.find_last_of('/');
  // Keeps the separator, so callers append a file name as it is: "/opt/h/halvix" gives "/opt/h/",
  // from which OnInitDialog makes "/opt/h/code.bin".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// m_worker is the last member declared, so the state its callbacks use is built before it and
// destroyed after it.
CHalvixDlg::CHalvixDlg(DialogHost& host, HidPort& hid, TraceSink& trace)
    : m_host(host),
      m_trace(trace),
      m_self(std::make_shared<CHalvixDlg*>(this)),
      m_worker(hid, trace, *this, [this](std::uint32_t deviceId) {
        // Reads the copy OnFirstShow makes before it starts the worker, not m_configFiles, which
        // the UI thread may still change.
        return ReadDeviceFlashSize(m_workerConfigFiles, deviceId);
      }) {}

CHalvixDlg::~CHalvixDlg() {
  StopWorker();
  m_self.reset();
}

void CHalvixDlg::Trace(const std::string& text, bool withTime, bool withLine) {
  TraceLine(m_trace, text, withTime, withLine);
}

void CHalvixDlg::ShowError(const std::string& text) {
  m_host.MessageBox(text, txt::Error);
}

bool CHalvixDlg::OnInitDialog(const std::filesystem::path& exePath) {
  Trace(std::string("Halvix ") + kHalvixVersion);
  m_ispVersion = 0;
  m_deviceFound = 0;
  m_connected = 0;
  // The real folder, so that a link to the program finds its own config.ini.
  std::error_code error;
  // With an error code the call reports a file system failure instead of throwing, and the path is
  // then used as it was given.
  std::filesystem::path real = std::filesystem::weakly_canonical(exePath, error);
  const std::string exe = Utf8FromPath(error ? exePath : real);
  m_exeDir = FolderOf(exe);
  if (m_exeDir.empty()) {
    m_apromPath.clear();
    m_dataFlashPath.clear();
    Trace("Failed to get current path!");
  } else {
    m_apromPath = m_exeDir + "code.bin";
    m_dataFlashPath = m_exeDir + "data.bin";
  }
  if (!m_configFilesSet)
    m_configFiles =
        settings::LocateConfigFiles(PathFromUtf8(m_exeDir), settings::ProcessConfigEnvironment());
  m_queue[0] = 0;
  m_queueTotal = 0;
  auto [width, height] = m_host.ClientSize();
  char text[48];
  std::snprintf(text, sizeof text, "width:%d height:%d", width, height);
  Trace(text);
  return true;
}

void CHalvixDlg::OnFirstShow(DeviceWatcher* watcher) {
  m_statusColour = TextColour::Red;
  m_host.SetText(ctl::Status, txt::Disconnected);
  m_host.RefreshColours();
  m_host.SetText(ctl::FileName, FolderOf(m_apromPath));
  m_host.SetText(ctl::FileSize, "");
  m_host.SetText(ctl::Checksum, "");
  m_host.SetProgressRange(0, 100);
  for (int id : {ctl::OpenFile, ctl::FileName, ctl::Start, ctl::Progress, ctl::FileSize,
                 ctl::Checksum, ctl::SaveCheck})
    m_host.Enable(id, false);
  m_workerConfigFiles = ConfigFilesInUse();
  m_worker.Start(/*pollUntilFound=*/true);
  if (watcher)
    watcher->Start([this](DeviceWatcher::Event event, const std::string& path) {
      OnDeviceChange(event, path);
    });
  // The automatic connect. The worker started looking a moment ago; if it has
  // found the board by the time this search comes up, the search does nothing.
  if (m_deviceFound == 0) {
    m_host.Enable(ctl::Connect, false);
    m_worker.PostSearch(/*onlyUntilFound=*/true);
  }
}

void CHalvixDlg::OnButtonClicked(int id) {
  switch (id) {
    case ctl::Connect:
      OnConnect();
      break;
    case ctl::Start:
      OnStart();
      break;
    case ctl::OpenFile:
      OnOpenFile();
      break;
    case ctl::SaveCheck:
      OnSaveChecksum();
      break;
    default:
      break;
  }
}

// The worker keeps running after this; StopWorker, which the destructor calls too, ends it.
void CHalvixDlg::OnClose() {
  DisconnectDevice();
}

void CHalvixDlg::StopWorker() {
  // A box the worker shows must not keep it from seeing the stop.
  m_host.Shutdown();
  m_worker.Stop();
}

void CHalvixDlg::SetTiming(const LinkTiming& timing) {
  m_worker.SetTiming(timing);
}

settings::ConfigFiles CHalvixDlg::ConfigFilesInUse() const {
  // Empty means that no files were located or set; one config.ini beside the program then serves,
  // or one in the working directory when m_exeDir is empty as well.
  if (m_configFiles.settings.empty())
    return settings::OneConfigFile(PathFromUtf8(m_exeDir + "config.ini"));
  return m_configFiles;
}

std::filesystem::path CHalvixDlg::ConfigPath() const {
  return ConfigFilesInUse().settings;
}

void CHalvixDlg::SetConfigFiles(const settings::ConfigFiles& files) {
  m_configFiles = files;
  // Makes a later OnInitDialog keep these files instead of locating its own.
  m_configFilesSet = true;
}

void CHalvixDlg::SetConfigPath(const std::filesystem::path& path) {
  SetConfigFiles(settings::OneConfigFile(path));
}

// The visit picks the Apply overload by the event's type. Locking m_self keeps only the holder of
// the pointer alive, not the window, so the window must be destroyed on the UI thread, where it
// cannot go away between the lock and Apply.
void CHalvixDlg::Post(IspEvent event) {
  m_host.PostToUiThread([self = std::weak_ptr<CHalvixDlg*>(m_self), event = std::move(event)] {
    if (auto alive = self.lock()) std::visit([&](const auto& e) { (*alive)->Apply(e); }, event);
  });
}

// Raises the box straight from the worker's thread, which waits on it; that is why StopWorker
// shuts the host's boxes down before it joins.
void CHalvixDlg::ShowMessage(IspMessage message) {
  ShowError(IspMessageBox(message));
}

CHalvixDlg::Snapshot CHalvixDlg::State() const {
  Snapshot s{};
  s.connected = m_connected != 0;
  s.busy = m_busy != 0;
  s.deviceFound = m_deviceFound != 0;
  s.linkOpen = m_linkOpen;
  s.ispVersion = m_ispVersion;
  s.deviceId = m_deviceId;
  s.config0 = m_config0;
  s.config1 = m_config1;
  s.flashSize = m_flashSize;
  s.apromSize = m_apromSize;
  s.dataFlashSize = m_dataFlashSize;
  s.dataFlashBase = m_dataFlashBase;
  s.locked = m_locked;
  s.checksumReserve = m_checksumReserve;
  s.queueCount = m_queue[0];
  s.queueTotal = m_queueTotal;
  s.statusColour = static_cast<std::int32_t>(m_statusColour);
  s.resultColour = static_cast<std::int32_t>(m_resultColour);
  s.apromTooBig = m_apromTooBig;
  s.postSerial = m_postSerial;
  s.endedSerial = m_endedSerial;
  s.searchesEnded = m_searchesEnded;
  s.images = m_images;
  s.apromPath = m_apromPath;
  s.dataFlashPath = m_dataFlashPath;
  s.devicePath = m_devicePath;
  s.exeDir = m_exeDir;
  return s;
}

std::vector<std::uint8_t> CHalvixDlg::ImageBytes(Region region, std::size_t length) const {
  const ImageBuffer& buffer = region == Region::Aprom ? m_apromImage : m_dataFlashImage;
  // Clamps to the buffer, not to the loaded image: asking for 200 bytes after a 100-byte load also
  // returns the 100 buffer bytes behind it.
  length = std::min<std::size_t>(length, buffer.size());
  return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)};
}

}  // namespace halvix
