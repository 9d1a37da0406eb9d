/*
 * Serves a HID device by exchanging uhid_event structures with the kernel over /dev/uhid, and
 * defines the report descriptor that HidGadget uses too. Open gets the file descriptor and has to
 * succeed before Create, which sends the identity and the report descriptor. After that ReadEvent
 * takes one kernel event per call and SendInput passes input reports in. Writes and m_created are
 * guarded by m_mutex, while reads run without it. ReadEvent also answers the kernel's report
 * requests, so its caller has to keep reading while the device exists.
 */
#include "platform/uhid/UhidDevice.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace halvix {

namespace {

// Reads errno as it stands, so call it before anything else can change it.
std::string ErrnoText() {
  return std::generic_category().message(errno);
}

}  // namespace

// The destroy event has to go out while the descriptor is still open.
UhidDevice::~UhidDevice() {
  Destroy();
  if (m_fd >= 0) ::close(m_fd);
}

const std::vector<std::uint8_t>& VirtualHidDevice::Descriptor() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // reference. Each report is 64 fields of 8 bits, that is 64 bytes. The maximum of 255 takes the
  // two-byte form because item values are signed: a single 0xFF would mean -1.
  static const std::vector<std::uint8_t> descriptor = {
      0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x09, 0x02,        //   Usage (2)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8 bits)
      0x95, 0x40,        //   Report Count (64)
      0x81, 0x02,        //   Input (Data, Variable, Absolute)
      0x09, 0x03,        //   Usage (3)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8 bits)
      0x95, 0x40,        //   Report Count (64)
      0x91, 0x02,        //   Output (Data, Variable, Absolute)
      0xC0,              // End Collection
  };
  return descriptor;
}

bool UhidDevice::Open(std::string& error) {
  if (m_fd >= 0) return true;
  // Non-blocking, so that ReadEvent returns at once when no event is waiting.
  m_fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (m_fd < 0) {
    error = "cannot open /dev/uhid: " + ErrnoText() +
            (errno == ENOENT ? " (load the uhid module: modprobe uhid)" : "");
    return false;
  }
  return true;
}

bool UhidDevice::WriteEvent(const void* event, std::size_t size) {
  // Callers hold m_mutex.
  for (;;) {
    // One write carries one whole event, so a short count is a failure and is not continued; only
    // an interrupted call is repeated.
    const ssize_t written = ::write(m_fd, event, size);
    if (written == static_cast<ssize_t>(size)) return true;
    if (written < 0 && errno == EINTR) continue;
    return false;
  }
}

bool UhidDevice::Create(const std::string& name, std::uint16_t vendorId, std::uint16_t productId,
                        std::string& error) {
  std::lock_guard lock(m_mutex);
  if (m_created) return true;
  uhid_event event{};
  event.type = UHID_CREATE2;
  // Copies at most one byte less than the field holds. The event starts zeroed, so even a name
  // that is cut off stays terminated.
  std::strncpy(reinterpret_cast<char*>(event.u.create2.name), name.c_str(),
               sizeof event.u.create2.name - 1);
  const auto& descriptor = Descriptor();
  // Tells the kernel how much of the fixed-size rd_data array is in use.
  event.u.create2.rd_size = static_cast<std::uint16_t>(descriptor.size());
  std::memcpy(event.u.create2.rd_data, descriptor.data(), descriptor.size());
  event.u.create2.bus = BUS_USB;
  event.u.create2.vendor = vendorId;
  event.u.create2.product = productId;
  if (!WriteEvent(&event, sizeof event)) {
    error = "cannot create the uhid device: " + ErrnoText();
    return false;
  }
  m_created = true;
  return true;
}

void UhidDevice::Destroy() {
  std::lock_guard lock(m_mutex);
  if (!m_created) return;
  uhid_event event{};
  event.type = UHID_DESTROY;
  WriteEvent(&event, sizeof event);
  m_created = false;
}

bool UhidDevice::Created() const {
  std::lock_guard lock(m_mutex);
  return m_created;
}

UhidDevice::Event UhidDevice::ReadEvent() {
  Event result;
  uhid_event event{};
  const ssize_t got = ::read(m_fd, &event, sizeof event);
  if (got < 0) {
    // An empty queue or an interrupted read is no error, and the caller can simply try again
    // later; any other errno is reported as Failed.
    result.kind = errno == EAGAIN || errno == EINTR ? Kind::None : Kind::Failed;
    return result;
  }
  switch (event.type) {
    case UHID_OUTPUT:
      result.kind = Kind::Output;
      // The size is capped at the array's length, so the copy cannot run past the event's data.
      result.bytes.assign(
          event.u.output.data,
          event.u.output.data + std::min<std::size_t>(event.u.output.size, UHID_DATA_MAX));
      break;
    case UHID_GET_REPORT:
    case UHID_SET_REPORT: {
      // The protocol uses no feature reports: refuse them, or the kernel
      // waits for the answer.
      uhid_event reply{};
      if (event.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        // The id is copied from the request, because the kernel matches the answer to its waiting
        // request by it.
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
      } else {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
      }
      // Taken only for the reply, so the read above does not hold up a thread that is sending.
      std::lock_guard lock(m_mutex);
      WriteEvent(&reply, sizeof reply);
      result.kind = Kind::Other;
      break;
    }
    default:  // start, stop, open, close
      result.kind = Kind::Other;
      break;
  }
  return result;
}

bool UhidDevice::SendInput(const std::uint8_t* bytes, std::size_t length) {
  std::lock_guard lock(m_mutex);
  if (!m_created) return false;
  uhid_event event{};
  event.type = UHID_INPUT2;
  // Longer input is cut to UHID_DATA_MAX, the size of the data array; a 64-byte packet passes
  // whole.
  event.u.input2.size = static_cast<std::uint16_t>(std::min<std::size_t>(length, UHID_DATA_MAX));
  std::memcpy(event.u.input2.data, bytes, event.u.input2.size);
  return WriteEvent(&event, sizeof event);
}

}  // namespace halvix
