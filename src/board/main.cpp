// halvix-board: the simulated board served as a real HID device of this
// machine's kernel, through /dev/uhid or as a USB gadget. The window, halvix-cli and any other
// program then find it as they find a board on USB: a hidraw node with the
// build's vendor and product ID, announced by udev.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Version.h"
#include "platform/uhid/HidGadget.h"
#include "platform/uhid/UhidDevice.h"
#include "sim/SimHidPort.h"
#include "sim/SimOptions.h"

using namespace halvix;

namespace {

constexpr int kOk = 0;
constexpr int kUsage = 2;
constexpr int kNoUhid = 3;
// As halvix-cli: the board found a request that breaks the protocol.
constexpr int kProtocolViolation = 13;

const char* kHelp = R"(usage: halvix-board [OPTIONS] [SIMULATOR-OPTIONS]

Serves the simulated board as a HID device of this machine's own kernel,
through /dev/uhid, so that the window and halvix-cli find it as they find a
real board: a hidraw node with the build's vendor and product ID. The board
is plugged in at the start and pulled out at the end.

SIMULATOR-OPTIONS are those of halvix-cli --simulate, for example
  id=0x01812000,flash-kb=128,erase-ms=300,latency-ms=1,fault=unplug@500
  reset-on-disconnect[=MS]   leave the bus after Disconnect, come back MS later

Options:
  --usb              serve it as a USB HID gadget on the machine's first USB
                     device controller (configfs with libcomposite and
                     usb_f_hid; dummy_hcd gives a controller plugged into this
                     same machine) instead of through /dev/uhid
  --flash-out FILE   at the end, write the board's flash to FILE
  --help             this text

Runs until SIGINT or SIGTERM, then prints every protocol violation the board
found in the requests it was sent.

Exit status:
  0  no violation
  2  bad command line or simulator options
  3  /dev/uhid or the USB gadget cannot be used (see docs/permissions.md)
  13 the board found at least one request that breaks the protocol
)";

std::atomic<bool> g_stop{false};

void OnSignal(int) {
  g_stop = true;
}

std::string Stamp() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03ld", static_cast<long long>(now.tv_sec),
                now.tv_nsec / 1000000);
  return text;
}

void Say(const std::string& text) {
  std::fprintf(stderr, "halvix-board [%s]: %s\n", Stamp().c_str(), text.c_str());
}

// The board's side: the simulated port, its one open device, and the kernel
// device that stands for it.
class Board {
 public:
  Board(const SimOptions& options, bool usb)
      : m_port(options, /*plugged=*/false),
        m_kernel(usb ? std::unique_ptr<VirtualHidDevice>(std::make_unique<HidGadget>())
                     : std::make_unique<UhidDevice>()),
        m_kind(usb ? "USB gadget" : "uhid") {
    // Plug and unplug come from the main loop, from a fault inside a write,
    // or from the port's own thread after a reset: each one is queued and
    // carried out by the main loop.
    m_port.SetPlugListener([this](bool plugged, const std::string&) {
      std::lock_guard lock(m_mutex);
      m_changes.push_back(plugged);
    });
  }

  bool Start(std::string& error) {
    if (!m_kernel->Open(error)) return false;
    m_reader = std::thread([this] { ReadAnswers(); });
    m_port.Plug();
    return true;
  }

  // One pass of the main loop: plug changes, then the host's reports.
  bool Serve() {
    std::vector<bool> changes;
    {
      std::lock_guard lock(m_mutex);
      changes.swap(m_changes);
    }
    for (bool plugged : changes)
      if (!(plugged ? PlugIn() : PullOut())) return false;

    pollfd wait{m_kernel->Fd(), POLLIN, 0};
    if (::poll(&wait, 1, 20) <= 0) return true;
    for (;;) {
      VirtualHidDevice::Event event = m_kernel->ReadEvent();
      if (event.kind == VirtualHidDevice::Kind::None) return true;
      if (event.kind == VirtualHidDevice::Kind::Failed) {
        Say("reading the " + m_kind + " device failed: " + std::generic_category().message(errno));
        return false;
      }
      if (event.kind == VirtualHidDevice::Kind::Output) Take(event.bytes);
    }
  }

  void Stop() {
    PullOut();
    m_stopReader = true;
    if (m_reader.joinable()) m_reader.join();
  }

  SimHidPort& Port() { return m_port; }

 private:
  bool PlugIn() {
    std::string error;
    if (!m_kernel->Create("Halvix simulated board", HALVIX_VENDOR_ID, HALVIX_PRODUCT_ID, error)) {
      Say(error);
      return false;
    }
    std::lock_guard lock(m_mutex);
    m_device = std::shared_ptr<HidDevice>(m_port.Open(m_port.BoardPath()));
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x", HALVIX_VENDOR_ID, HALVIX_PRODUCT_ID);
    Say("plugged in (" + m_kind + ", " + ids + ")");
    return true;
  }

  bool PullOut() {
    {
      std::lock_guard lock(m_mutex);
      m_device.reset();
    }
    if (m_kernel->Created()) {
      m_kernel->Destroy();
      Say("pulled out");
    }
    return true;
  }

  std::shared_ptr<HidDevice> Device() {
    std::lock_guard lock(m_mutex);
    return m_device;
  }

  // An output report from the host. hidraw passes the report ID byte along
  // (0 for a board without report IDs), so 65 bytes come for the 64 of the
  // packet; should the ID ever be left off, the 0 is put back, and anything
  // else goes to the board as it came, to be judged.
  void Take(const std::vector<std::uint8_t>& bytes) {
    std::shared_ptr<HidDevice> device = Device();
    if (!device) return;
    std::vector<std::uint8_t> report;
    if (bytes.size() == kPacketSize) report.push_back(0);
    report.insert(report.end(), bytes.begin(), bytes.end());
    device->Write(report.data(), report.size(), 5000);
  }

  // Answers become readable when the board's timing says so; each goes to
  // the host as one input report, without the report ID byte.
  void ReadAnswers() {
    HidReport buffer{};
    while (!m_stopReader) {
      std::shared_ptr<HidDevice> device = Device();
      if (!device) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const HidIo io = device->Read(buffer.data(), buffer.size(), 20);
      if (io.status == HidIo::Status::Done && io.bytes > 1) {
        m_kernel->SendInput(buffer.data() + 1, io.bytes - 1);
      } else if (io.status == HidIo::Status::Failed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  SimHidPort m_port;
  std::unique_ptr<VirtualHidDevice> m_kernel;
  std::string m_kind;
  std::mutex m_mutex;  // m_changes and m_device
  std::vector<bool> m_changes;
  std::shared_ptr<HidDevice> m_device;
  std::atomic<bool> m_stopReader{false};
  std::thread m_reader;
};

}  // namespace

int main(int argc, char** argv) {
  std::string simText;
  std::string flashOut;
  bool usb = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
    if (arg == "--version") {
      std::printf("halvix-board %s\n", kHalvixVersion);
      return kOk;
    }
    if (arg == "--usb") {
      usb = true;
      continue;
    }
    if (arg == "--flash-out" && i + 1 < argc) {
      flashOut = argv[++i];
      continue;
    }
    if (arg.rfind("--", 0) == 0 || !simText.empty()) {
      std::fprintf(stderr, "halvix-board: unexpected '%s'\nTry 'halvix-board --help'.\n",
                   arg.c_str());
      return kUsage;
    }
    simText = arg;
  }
  SimOptions options;
  std::string error;
  if (!ParseSimOptions(simText, options, error)) {
    std::fprintf(stderr, "halvix-board: %s\n", error.c_str());
    return kUsage;
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Board board(options, usb);
  if (!board.Start(error)) {
    std::fprintf(stderr, "halvix-board: %s\n", error.c_str());
    return kNoUhid;
  }
  while (!g_stop && board.Serve()) {
  }
  board.Stop();

  if (!flashOut.empty()) {
    const std::vector<std::uint8_t> flash = board.Port().Flash();
    std::ofstream out(flashOut, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()),
              static_cast<std::streamsize>(flash.size()));
    if (!out.flush()) Say("cannot write " + flashOut);
  }
  const std::vector<SimViolation> violations = board.Port().Violations();
  for (const SimViolation& violation : violations)
    Say("protocol violation: " + DescribeViolation(violation));
  Say(std::to_string(board.Port().Requests()) + " requests, " + std::to_string(violations.size()) +
      " violations");
  return violations.empty() ? kOk : kProtocolViolation;
}
