#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/ImageSlot.h"
#include "isp/IspPacket.h"
#include "platform/DeviceWatcher.h"
#include "platform/DialogHost.h"
#include "platform/HidPort.h"
#include "platform/TraceSink.h"
#include "settings/ConfigFiles.h"

// USB IDs the board is recognised by; set at build time.
inline constexpr std::uint16_t TargetVendorId = HALVIX_VENDOR_ID;
inline constexpr std::uint16_t TargetProductId = HALVIX_PRODUCT_ID;

// Time limits and pauses of the link and the worker. Tests shorten them; the
// defaults are the tool's real values.
struct LinkTiming {
  int writeMs = 5000;           // waiting for a pending write
  int readMs = 5000;            // waiting for an answer
  int eraseReadMs = 20000;      // waiting for the answer to the first image packet
  int sliceMs = 10;             // a read waits in slices of this length
  int searchPauseMs = 50;       // after each search while no board was found yet
  int idlePauseMs = 10;         // per idle pass of the worker
  int detectPauseMs = 100;      // at the start of the connect sequence
  int maxResendsPerChunk = 16;  // resends of one chunk before the transfer gives up
};

// The worker's two operations; tests may replace them with scripted outcomes.
class IspOperations {
 public:
  virtual ~IspOperations() = default;
  virtual bool RunConnectSequence() = 0;
  virtual bool RunImageTransfer() = 0;
};

// The main window object: the whole state of the tool and every handler.
// Holds two 128 KB image buffers, so create it on the heap.
//
// Values the tool keeps "process-wide" (the packet counter, the link error,
// the write and answer counts, the reload pause flag) are members here, so
// that two windows in one test process never share them.
class CHalvixDlg : private IspOperations {
 public:
  CHalvixDlg(DialogHost& host, HidPort& hid, TraceSink& trace);
  ~CHalvixDlg() override;
  CHalvixDlg(const CHalvixDlg&) = delete;
  CHalvixDlg& operator=(const CHalvixDlg&) = delete;

  // --- start-up and shutdown (UI thread)
  // The window exists, not yet shown. `exePath` is the executable's path.
  bool OnInitDialog(const std::filesystem::path& exePath);
  // First show: disconnected look, starts the worker, the watcher and the
  // first search. `watcher` may be null (no notifications).
  void OnFirstShow(DeviceWatcher* watcher);
  // Close box / Alt+F4: disconnects first. Escape does not call this.
  void OnClose();
  // Stops and joins the worker; run before the window object goes away.
  void StopWorker();

  // --- handlers (UI thread)
  void OnConnect();
  void OnStart();
  void OnOpenFile();
  void OnSaveChecksum();
  void OnActivate(int state);  // 0 inactive, 1 active, 2 activated by a click
  void OnDeviceChange(DeviceWatcher::Event event, const std::string& path);

  // --- read by the window host when it paints or picks a cursor
  bool IsBusy() const { return m_busy.load(std::memory_order_acquire) != 0; }
  int StatusColour() const { return m_statusColour.load(); }
  bool ApromTooBig() const { return m_apromTooBig.load() != 0; }

  // --- operations (worker, and UI thread where their callers are)
  bool PostCommand(std::int32_t code);
  void DisconnectDevice();
  bool FindDevice();
  bool WriteRequest() { return WriteRequest(true); }
  bool ReadAnswer();
  bool LoadImage(const std::filesystem::path& path, Region region);
  void RefreshApromLabels();
  bool ReadDeviceProfile();
  bool LoadDeviceProfile();
  bool RunConnectSequence() override;
  bool RunImageTransfer() override;

  // --- for tests and the command line
  // Makes `path` the APROM image as Open File does: shows it in the file name
  // box, loads it and refreshes the labels. `remember` also writes it to
  // config.ini. False when the image did not load, or is in use by the worker.
  bool SelectImage(const std::string& path, bool remember);
  // Turns the checksum option on or off for this run only, without writing
  // the remembered setting.
  void SetChecksumOption(bool on);
  void SetTiming(const LinkTiming& timing) { m_timing = timing; }
  const LinkTiming& Timing() const { return m_timing; }
  void SetOperationsForTesting(IspOperations* ops) { m_operations = ops; }
  // The config.ini files in use: located by OnInitDialog from the
  // executable's folder unless set before. ConfigPath() is the one written.
  settings::ConfigFiles ConfigFilesInUse() const;
  std::filesystem::path ConfigPath() const;
  void SetConfigFiles(const settings::ConfigFiles& files);
  // One file for the device table and the settings.
  void SetConfigPath(const std::filesystem::path& path);
  // Snapshot of the fields a caller may want to show (command line, tests).
  struct Snapshot {
    bool connected, busy, deviceFound, linkOpen;
    std::uint8_t ispVersion;
    std::uint32_t deviceId, config0, config1, flashSize, apromSize, dataFlashSize, dataFlashBase,
        packetCounter;
    std::int32_t locked, checksumReserve, queueCount, queueTotal, linkError, statusColour,
        apromTooBig;
    ImageSet images;
    std::string apromPath, dataFlashPath, devicePath, exeDir;
  };
  Snapshot State() const;
  // Copies the first `length` bytes of a region's buffer.
  std::vector<std::uint8_t> ImageBytes(Region region, std::size_t length) const;
  DialogHost& Host() { return m_host; }

 private:
  // --- helpers
  void Trace(const std::string& text, bool withTime = true, bool withLine = true);
  void ShowError(const std::string& text) { m_host.MessageBox(text, "Error"); }
  bool LinkOpen() const;
  // The worker's hold on the link for one exchange. While it is held no other
  // thread builds or writes a request; a read that waits for the operator to
  // close a message box lets go of it meanwhile.
  class LinkLock;
  // Takes the link from the UI thread: interrupts an exchange the worker is
  // running and waits until the worker has let go of it.
  std::unique_lock<std::mutex> TakeLinkFromWorker();
  // The device the current exchange may use: null when the link is closed, or
  // when it was closed and opened again since the worker's operation began.
  std::shared_ptr<HidDevice> ExchangeDevice() const;
  bool OperationOwnsLink() const;
  // Builds a request in m_txReport with the next packet number.
  void BuildNext(std::uint32_t code);
  // WriteRequest, then ReadAnswer when the write succeeded.
  bool Exchange();
  bool WriteRequest(bool interruptible);
  bool SendSyncPackno();
  bool SendCommand(std::int32_t code);
  bool SendGetChecksum(std::uint32_t start, std::uint32_t size, std::uint16_t& checksum);
  bool SendSetChecksum(std::uint32_t size, std::uint16_t checksum);
  bool ConnectFailed();
  // Moves the progress bar on while the answer to the first image packet,
  // and so the erase, is awaited.
  void EraseWaitAdvance(unsigned& counter);
  // Wakes a read or write the worker is waiting in.
  void CancelExchange();
  bool OnWorkerThread() const { return std::this_thread::get_id() == m_workerId.load(); }
  // Waits `ms`; returns false early when the worker is being stopped.
  // `untilPost`: also ends when a command is posted.
  bool Pause(int ms, bool untilPost = false);
  void IspWorker();
  // `untilFound`: only while no board was found yet (the worker's polling and
  // the automatic connect at start-up, which the worker may have beaten).
  void Search(bool untilFound);
  void CompleteCommand(bool success, std::uint64_t postSerial);
  void EndOperation(std::uint64_t postSerial);
  void ReloadImagesAfterConnect();
  // Open File's work once the file is chosen; the caller holds m_imageMutex.
  bool SelectLockedImage(const std::string& path, bool remember);
  ImageBuffer& Buffer(Region region) {
    return region == Region::Aprom ? m_apromImage : m_dataFlashImage;
  }
  ImageSlot Slot(Region region) const;
  // APROM bytes an image may use: the APROM less the checksum reserve.
  std::uint32_t ApromAvailable() const {
    return m_apromSize - static_cast<std::uint32_t>(m_checksumReserve);
  }
  // Writes one remembered setting to config.ini. The first failure of a run
  // is shown to the operator; the setting still holds for this run.
  void RememberSetting(const char* section, const char* key, const std::string& value);
  std::string ApromPath() const;
  void SetApromPath(const std::string& path);
  std::string DevicePath() const;

  DialogHost& m_host;
  HidPort& m_hid;
  TraceSink& m_trace;
  IspOperations* m_operations = this;
  LinkTiming m_timing;

  // ---- the window's state, in the order the tool has always kept it
  std::string m_devicePath;  // guarded by m_textMutex
  std::atomic<std::int32_t> m_connected{0};
  std::shared_ptr<HidDevice> m_hidHandle;  // guarded by m_linkMutex and m_handleMutex
  HidReport m_txReport{};                  // guarded by m_linkMutex
  HidReport m_rxReport{};                  // guarded by m_linkMutex
  ImageBuffer m_apromImage{};              // guarded by m_imageMutex
  ImageBuffer m_dataFlashImage{};          // guarded by m_imageMutex
  std::uint16_t m_txChecksum = 0;          // guarded by m_linkMutex
  std::atomic<std::int32_t> m_busy{0};
  std::thread m_worker;
  std::string m_exeDir;         // set once by OnInitDialog
  std::string m_apromPath;      // guarded by m_textMutex
  std::string m_dataFlashPath;  // set once by OnInitDialog
  std::atomic<std::uint32_t> m_config0{0};
  std::atomic<std::uint32_t> m_config1{0};
  std::atomic<std::uint8_t> m_ispVersion{0};
  std::atomic<std::int32_t> m_command{0};
  std::atomic<std::int32_t> m_queueTotal{0};
  std::array<std::atomic<std::int32_t>, 11> m_queue{};  // [0] count, [1..10] codes
  std::atomic<std::uint32_t> m_deviceId{0};
  std::atomic<std::uint32_t> m_flashSize{0};
  std::atomic<std::uint32_t> m_apromSize{0};
  std::atomic<std::uint32_t> m_dataFlashSize{0};
  std::atomic<std::uint32_t> m_dataFlashBase{0};
  ImageSet m_images;  // guarded by m_slotMutex
  std::atomic<std::int32_t> m_apromTooBig{0};
  std::atomic<std::int32_t> m_statusColour{0};
  std::atomic<std::int32_t> m_locked{0};
  std::atomic<std::int32_t> m_checksumReserve{0};
  std::atomic<std::int32_t> m_deviceFound{0};

  // ---- values the tool calls process-wide
  std::atomic<std::uint32_t> m_packetCounter{1};  // PacketCounter
  std::atomic<std::int32_t> m_linkError{0};       // LinkError
  std::atomic<std::uint32_t> m_writeCount{0};
  std::atomic<std::uint32_t> m_answerCount{0};
  std::atomic<std::int32_t> m_reloadPaused{1};  // g_reloadPaused
  std::uint32_t m_lastPercent = 0;              // worker only

  // ---- how the two threads stay out of each other's way
  // Held for one exchange (build, write, read); a disconnect takes it to write
  // its own request and close the device.
  mutable std::mutex m_linkMutex;
  // Guards the pointer only, so that an exchange can be interrupted while
  // m_linkMutex is held.
  mutable std::mutex m_handleMutex;
  // Makes every exchange fail promptly while a disconnect waits for the link.
  std::atomic<bool> m_abortIo{false};
  // Held for a whole disconnect. An operation it interrupts reports its end
  // only after it, so "Fail" is never wiped by the disconnect's clean-up.
  std::mutex m_disconnectMutex;
  // Searches from the button, notifications and the worker's polling.
  std::mutex m_searchMutex;
  // Held while a slot's file is loaded and while the APROM buffer is sent, so
  // that a load on one thread never overlaps a load or a transfer on the other.
  mutable std::mutex m_imageMutex;
  // Guards the slot descriptors themselves, briefly.
  mutable std::mutex m_slotMutex;
  // Counts the links opened; an operation of the worker belongs to the link
  // that was open when it was posted and never touches a later one.
  std::atomic<std::uint64_t> m_linkGeneration{0};
  std::atomic<std::uint64_t> m_operationLink{0};
  // Counts accepted posts, so that the end of one operation never clears the
  // busy flag of a command posted meanwhile.
  std::atomic<std::uint64_t> m_postSerial{0};
  // The command of the last accepted post. m_command also changes while an
  // operation runs, and an operation still ending after a disconnect must not
  // change what the worker runs next.
  std::atomic<std::int32_t> m_postedCommand{0};
  mutable std::mutex m_textMutex;
  settings::ConfigFiles m_configFiles;  // guarded by m_textMutex
  bool m_configFilesSet = false;        // guarded by m_textMutex
  // The operator has chosen an image in this window: a later connection keeps
  // it rather than take the path another window may have remembered since.
  std::atomic<bool> m_apromChosen{false};
  bool m_settingsFailureShown = false;  // UI thread only

  std::atomic<bool> m_stopWorker{false};
  std::atomic<std::thread::id> m_workerId{};
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  // The worker's hold on m_linkMutex during an exchange, released while it
  // waits for the operator to close a message box. Worker only.
  std::unique_lock<std::mutex>* m_exchangeLock = nullptr;
};

// The one window of the process; set by the first show before the worker starts.
extern std::atomic<CHalvixDlg*> g_mainWindow;

// "%d", or "0x%08x" in upper case ("0X" and eight digits) when hex is asked for.
std::string NumberText(std::int32_t value, bool hex);

// The folder part of a path: everything up to and including its last '/'
// (empty when there is none).
std::string FolderOf(const std::string& path);
