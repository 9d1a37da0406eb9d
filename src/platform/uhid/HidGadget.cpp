/*
 * Builds a USB gadget with one HID function by writing to configfs, and plugs it in and out
 * through the gadget's UDC file. Open makes the folders and the fixed attributes and has to
 * succeed before Create, which adds the ids and the name, binds the gadget and opens the
 * function's character device. Reports then pass through that descriptor in both directions.
 * Destroy closes and unbinds but leaves the folders, so Create can plug the device in again;
 * Remove takes the folders down. A valid m_fd is what counts as plugged in.
 */
#include "platform/uhid/HidGadget.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace halvix {

namespace {

constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";
constexpr const char* kFunction = "functions/hid.usb0";

// The flush hands the text to the kernel while the stream can still report a refusal; left to the
// destructor, the error would be lost.
bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.flush();
  if (file) return true;
  error = "cannot write " + path + ": " + std::generic_category().message(errno);
  return false;
}

// Pads to four digits: 0x1a becomes "0x001a", six characters and a terminator in the eight bytes.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

}  // namespace

HidGadget::~HidGadget() {
  Destroy();
  Remove();
}

bool HidGadget::Open(std::string& error) {
  if (!m_root.empty()) return true;
  std::error_code ec;
  if (!std::filesystem::is_directory(kGadgets, ec)) {
    error =
        std::string(kGadgets) + " is missing: mount configfs and load libcomposite and usb_f_hid";
    return false;
  }
  // Takes whichever controller is listed first. If the folder cannot be read, the loop does not
  // run and m_udc stays empty.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc", ec)) {
    m_udc = entry.path().filename().string();
    break;
  }
  if (m_udc.empty()) {
    error = "no USB device controller (load dummy_hcd for one on this machine)";
    return false;
  }
  // The process id keeps the gadgets of two running processes apart.
  const std::string root = std::string(kGadgets) + "/halvix-board-" + std::to_string(::getpid());
  const std::string function = root + "/" + kFunction;
  const std::string config = root + "/configs/c.1";
  // configfs makes each folder's attribute files as the folder is made.
  if (!std::filesystem::create_directory(root, ec) ||
      !std::filesystem::create_directories(root + "/strings/0x409", ec) ||
      !std::filesystem::create_directory(function, ec) ||
      !std::filesystem::create_directories(config + "/strings/0x409", ec)) {
    error = "cannot describe the gadget in " + root + ": " + ec.message();
    return false;
  }
  // Set before the attributes are written, so that after a failure below Remove still knows which
  // folders to take down.
  m_root = root;
  const auto& descriptor = Descriptor();
  // report_length matches the 64-byte reports of the descriptor. The descriptor goes in as raw
  // bytes; building the string from iterators keeps its zero bytes.
  if (!WriteFile(root + "/bcdUSB", "0x0200", error) ||
      !WriteFile(root + "/strings/0x409/manufacturer", "Halvix", error) ||
      !WriteFile(root + "/strings/0x409/serialnumber", "0001", error) ||
      !WriteFile(function + "/protocol", "0", error) ||
      !WriteFile(function + "/subclass", "0", error) ||
      !WriteFile(function + "/report_length", "64", error) ||
      !WriteFile(function + "/report_desc", std::string(descriptor.begin(), descriptor.end()),
                 error) ||
      !WriteFile(config + "/strings/0x409/configuration", "HID", error) ||
      !WriteFile(config + "/MaxPower", "100", error))
    return false;
  // The link is what puts the function into the configuration; the folder alone only defines it.
  std::filesystem::create_directory_symlink(function, config + "/hid.usb0", ec);
  if (ec) {
    error = "cannot add the HID function to the gadget: " + ec.message();
    return false;
  }
  return true;
}

bool HidGadget::Create(const std::string& name, std::uint16_t vendorId, std::uint16_t productId,
                       std::string& error) {
  if (Created()) return true;
  // UDC comes last: writing the controller's name there plugs the gadget in, and the host may read
  // the ids and strings from then on.
  if (!WriteFile(m_root + "/idVendor", Hex4(vendorId), error) ||
      !WriteFile(m_root + "/idProduct", Hex4(productId), error) ||
      !WriteFile(m_root + "/strings/0x409/product", name, error) ||
      !WriteFile(m_root + "/UDC", m_udc, error))
    return false;
  // The function's character device, by its number: /dev/hidgN.
  std::ifstream devFile(m_root + "/" + kFunction + "/dev");
  // The file holds text such as "236:0", which gives major 236 and minor 0.
  unsigned major = 0, minor = 0;
  char colon = 0;
  if (!(devFile >> major >> colon >> minor)) {
    error = "the HID function has no device number";
    return false;
  }
  std::string node;
  std::ifstream uevent("/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor) +
                       "/uevent");
  // A line "DEVNAME=hidg0" gives "/dev/hidg0": the prefix is eight characters long.
  for (std::string line; std::getline(uevent, line);)
    if (line.rfind("DEVNAME=", 0) == 0) node = "/dev/" + line.substr(8);
  if (node.empty()) node = "/dev/hidg0";
  int fd = -1;
  // The node may appear a little after the bind, so this tries up to 200 times, 10 ms apart, about
  // two seconds in all.
  for (int i = 0; i < 200 && fd < 0; ++i) {
    fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) {
    error = "cannot open " + node + ": " + std::generic_category().message(errno);
    // Unplugs again, so a failed Create leaves nothing bound. The separate string keeps the
    // message about the open.
    std::string ignored;
    WriteFile(m_root + "/UDC", "\n", ignored);
    return false;
  }
  std::lock_guard lock(m_mutex);
  m_fd = fd;
  return true;
}

void HidGadget::Destroy() {
  int fd = -1;
  {
    // Swapping m_fd for -1 under the lock lets only one of two concurrent callers close the
    // descriptor and unbind.
    std::lock_guard lock(m_mutex);
    fd = m_fd;
    m_fd = -1;
  }
  if (fd < 0) return;
  ::close(fd);
  std::string ignored;
  WriteFile(m_root + "/UDC", "\n", ignored);
}

void HidGadget::Remove() {
  if (m_root.empty()) return;
  // configfs takes folders apart only in the reverse order of making them.
  std::error_code ec;
  std::filesystem::remove(m_root + "/configs/c.1/hid.usb0", ec);
  // The empty last entry is the gadget's own folder. Plain rmdir is enough, since configfs removes
  // the attribute files along with their folder.
  for (const char* folder :
       {"/configs/c.1/strings/0x409", "/configs/c.1", "/functions/hid.usb0", "/strings/0x409", ""})
    ::rmdir((m_root + folder).c_str());
  m_root.clear();
}

bool HidGadget::Created() const {
  std::lock_guard lock(m_mutex);
  return m_fd >= 0;
}

int HidGadget::Fd() const {
  std::lock_guard lock(m_mutex);
  return m_fd;
}

VirtualHidDevice::Event HidGadget::ReadEvent() {
  Event result;
  const int fd = Fd();
  if (fd < 0) return result;
  // Twice the report size, so a 64-byte report fits whole.
  std::uint8_t buffer[128];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0) {
    // Unbound or not yet enumerated: nothing to read now.
    result.kind = Kind::None;
    return result;
  }
  result.kind = Kind::Output;
  result.bytes.assign(buffer, buffer + got);
  return result;
}

bool HidGadget::SendInput(const std::uint8_t* bytes, std::size_t length) {
  const int fd = Fd();
  if (fd < 0) return false;
  // The report waits for the host's next poll of the interrupt endpoint.
  pollfd ready{fd, POLLOUT, 0};
  // Waits at most one second; a timeout (0) and an error (-1) both count as not sent.
  if (::poll(&ready, 1, 1000) <= 0) return false;
  return ::write(fd, bytes, length) == static_cast<ssize_t>(length);
}

}  // namespace halvix
