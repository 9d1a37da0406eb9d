#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/ImageSlot.h"
#include "image/LoadResult.h"
#include "isp/IspEvents.h"
#include "isp/IspWorker.h"
#include "link/IspPacket.h"
#include "ports/DeviceWatcher.h"
#include "ports/DialogHost.h"
#include "ports/HidPort.h"
#include "ports/TraceSink.h"
#include "settings/ConfigFiles.h"
#include "ui/WindowStates.h"

namespace halvix {

// The main window's logic: the operator's view of the tool and every handler.
// Everything here runs on the UI thread: the handlers, and the worker's
// events, which reach it through the host in the order the worker sent them.
// The link itself belongs to the worker; the window asks it by posting
// requests and never waits on the device.
//
// Holds two 128 KB image buffers, so create it on the heap.
class CHalvixDlg final : private IspEventSink {
 public:
  CHalvixDlg(DialogHost& host, HidPort& hid, TraceSink& trace);
  ~CHalvixDlg() override;
  CHalvixDlg(const CHalvixDlg&) = delete;
  CHalvixDlg& operator=(const CHalvixDlg&) = delete;

  // --- start-up and shutdown
  // The window exists, not yet shown. `exePath` is the executable's path.
  bool OnInitDialog(const std::filesystem::path& exePath);
  // First show: disconnected look, starts the worker, the watcher and the
  // first search. `watcher` may be null (no notifications).
  void OnFirstShow(DeviceWatcher* watcher);
  // Close box / Alt+F4: disconnects first. Escape does not call this.
  void OnClose();
  // Releases any box the worker waits on, then stops and joins the worker,
  // which still sends a goodbye already asked for (bounded by the write's
  // time limit). Run before the window object goes away.
  void StopWorker();

  // A host with one thread (the page) runs the worker's requests in passes
  // on that thread instead of giving it a thread of its own: `schedule(ms)`
  // asks the host to call RunWorkerPass. Before OnFirstShow.
  void RunWorkerOnHost(IspWorker::PassScheduler schedule) {
    m_worker.RunOnHost(std::move(schedule));
  }
  void RunWorkerPass() { m_worker.RunPass(); }

  // --- handlers
  // A push button or the check box was pressed: by a click, by Space or
  // Return on the focused control, or as the default button. Every window
  // host routes every way of pressing here, so that each way meets the same
  // handler and the same rules.
  void OnButtonClicked(int id);
  void OnConnect();
  void OnStart();
  void OnOpenFile();
  void OnSaveChecksum();
  void OnActivate(Activation state);
  void OnDeviceChange(DeviceWatcher::Event event, const std::string& path);

  // --- read by the window host when it paints or picks a cursor
  bool IsBusy() const { return m_busy != 0; }
  // Each label keeps the colour of its own text: 0 default, 1 red, 2 green.
  TextColour StatusColour() const { return m_statusColour; }
  TextColour ResultColour() const { return m_resultColour; }
  bool ApromTooBig() const { return m_apromTooBig != 0; }

  // --- operations
  bool PostCommand(std::int32_t code);
  void DisconnectDevice() { CloseLink(false); }
  LoadResult LoadImage(const std::filesystem::path& path, Region region);
  void RefreshApromLabels();

  // --- for tests, the demo and the benchmark
  // Makes `path` the APROM image as Open File does: shows it in the file name
  // box, loads it and refreshes the labels. `remember` also writes it to
  // config.ini. False when the image did not load; `load`, when given,
  // receives how the load went.
  bool SelectImage(const std::string& path, bool remember, LoadResult* load = nullptr);
  // Turns the checksum option on or off for this run only, without writing
  // the remembered setting.
  void SetChecksumOption(bool on);
  // Takes effect before the worker's next request.
  void SetTiming(const LinkTiming& timing);
  void SetOperationsForTesting(IspOperations* ops) { m_worker.SetOperationsForTesting(ops); }
  // The config.ini files in use: located by OnInitDialog from the
  // executable's folder unless set before. ConfigPath() is the one written.
  // Set them before the first show: the worker reads the device table there.
  settings::ConfigFiles ConfigFilesInUse() const;
  std::filesystem::path ConfigPath() const;
  void SetConfigFiles(const settings::ConfigFiles& files);
  // One file for the device table and the settings.
  void SetConfigPath(const std::filesystem::path& path);
  // The fields a caller may want to show (tests, the demo).
  struct Snapshot {
    bool connected, busy, deviceFound, linkOpen;
    std::uint8_t ispVersion;
    std::uint32_t deviceId, config0, config1, flashSize, apromSize, dataFlashSize, dataFlashBase;
    std::int32_t locked, checksumReserve, queueCount, queueTotal, statusColour, resultColour,
        apromTooBig;
    // Operations posted, and the last of them whose outcome is final (shown,
    // beeped, and for a success the link closed).
    std::uint64_t postSerial, endedSerial;
    std::uint64_t searchesEnded;  // searches for the board the worker has reported
    ImageSet images;
    std::string apromPath, dataFlashPath, devicePath, exeDir;
  };
  Snapshot State() const;
  // Copies the first `length` bytes of a region's buffer.
  std::vector<std::uint8_t> ImageBytes(Region region, std::size_t length) const;
  DialogHost& Host() { return m_host; }

 private:
  // --- IspEventSink, called on the worker's thread
  void Post(IspEvent event) override;
  void ShowMessage(IspMessage message) override;

  // --- the worker's events, on the UI thread
  void Apply(const ev::SearchEnded& event);
  void Apply(const ev::PhaseChanged&) {}
  void Apply(const ev::Progress& event);
  void Apply(const ev::DeviceIdentified& event);
  void Apply(const ev::ProfileLoaded& event);
  void Apply(const ev::OperationEnded& event);
  // The window stops its worker by joining it.
  void Apply(const ev::WorkerEnded&) {}

  void Trace(const std::string& text, bool withTime = true, bool withLine = true);
  void ShowError(const std::string& text);
  // Asks the worker to close the link and shows the disconnected state.
  // `keepOutcome`: the board left on its own (a removal notice), so "PASS" or
  // "Fail" and the progress bar stay as the operation left them; the
  // operator's own disconnects clear them.
  void CloseLink(bool keepOutcome);
  void ShowDisconnected(bool keepOutcome);
  void ShowConnected();
  void ApplyRememberedSettings();
  void CompleteCommand(const ev::OperationEnded& event);
  // The busy flag drops only for the operation posted last.
  void EndOperation(std::uint64_t serial);
  void ReloadImagesAfterConnect();
  ImageBuffer& Buffer(Region region) {
    return region == Region::Aprom ? m_apromImage : m_dataFlashImage;
  }
  // Writes one remembered setting to config.ini. The first failure of a run
  // is shown to the operator; the setting still holds for this run.
  void RememberSetting(const char* section, const char* key, const std::string& value);

  DialogHost& m_host;
  TraceSink& m_trace;
  // Closures posted to the UI thread hold this weakly, so that one left in
  // the host's queue never reaches a window that is gone.
  std::shared_ptr<CHalvixDlg*> m_self;

  // ---- the window's state, in the order the tool has always kept it
  std::string m_devicePath;
  std::int32_t m_connected = 0;
  // The window's view of the board's handle: open from a successful search
  // until the link is closed (by a disconnect here, or by the worker).
  bool m_linkOpen = false;
  ImageBuffer m_apromImage{};
  ImageBuffer m_dataFlashImage{};
  std::int32_t m_busy = 0;
  std::string m_exeDir;
  std::string m_apromPath;
  std::string m_dataFlashPath;
  std::uint32_t m_config0 = 0;
  std::uint32_t m_config1 = 0;
  std::uint8_t m_ispVersion = 0;
  std::int32_t m_command = 0;
  std::int32_t m_queueTotal = 0;
  std::array<std::int32_t, 11> m_queue{};  // [0] count, [1..10] codes
  std::uint32_t m_deviceId = 0;
  std::uint32_t m_flashSize = 0;
  std::uint32_t m_apromSize = 0;
  std::uint32_t m_dataFlashSize = 0;
  std::uint32_t m_dataFlashBase = 0;
  ImageSet m_images;
  std::int32_t m_apromTooBig = 0;
  TextColour m_statusColour = TextColour::Default;
  TextColour m_resultColour = TextColour::Default;
  std::int32_t m_locked = 0;
  std::int32_t m_checksumReserve = 0;
  std::int32_t m_deviceFound = 0;
  // Image files are compared on activation only once an image has loaded,
  // and again only after the next load once one of them was missing.
  std::int32_t m_reloadPaused = 1;
  std::uint64_t m_postSerial = 0;
  std::uint64_t m_endedSerial = 0;
  std::uint64_t m_searchesEnded = 0;
  settings::ConfigFiles m_configFiles;
  bool m_configFilesSet = false;
  // The device table the worker reads; fixed before the worker starts.
  settings::ConfigFiles m_workerConfigFiles;
  // The operator has chosen an image in this window: a later connection keeps
  // it rather than take the path another window may have remembered since.
  bool m_apromChosen = false;
  bool m_settingsFailureShown = false;

  IspWorker m_worker;
};

// The folder part of a path: everything up to and including its last folder
// separator, '/' or on Windows also a backslash (empty when there is none).
std::string FolderOf(const std::string& path);

}  // namespace halvix
