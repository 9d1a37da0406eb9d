#include "platform/win32/Win32HidPort.h"

#include "platform/win32/WinApi.h"

// hidsdi.h before hidpi.h: the second builds on the types of the first.
// Neither says that its functions have C linkage.
extern "C" {
#include <hidsdi.h>
//
#include <hidpi.h>
}
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/win32/Utf.h"

namespace halvix {

namespace {

// The link's report: the report ID byte, then the 64-byte packet.
constexpr std::size_t kDefaultReportLength = 65;

class DeviceInfoSet {
 public:
  explicit DeviceInfoSet(const GUID& guid)
      : m_set(
            SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
  ~DeviceInfoSet() {
    if (m_set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(m_set);
  }
  DeviceInfoSet(const DeviceInfoSet&) = delete;
  DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
  HDEVINFO get() const { return m_set; }
  bool valid() const { return m_set != INVALID_HANDLE_VALUE; }

 private:
  HDEVINFO m_set;
};

struct ReportLengths {
  std::size_t input = kDefaultReportLength;
  std::size_t output = kDefaultReportLength;
};

// The device's report lengths (report ID byte included), where it is a HID
// device that says them.
ReportLengths DeviceReportLengths(HANDLE handle) {
  ReportLengths lengths;
  PHIDP_PREPARSED_DATA data = nullptr;
  if (!HidD_GetPreparsedData(handle, &data)) return lengths;
  HIDP_CAPS caps{};
  if (HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS) {
    if (caps.InputReportByteLength > 0) lengths.input = caps.InputReportByteLength;
    if (caps.OutputReportByteLength > 0) lengths.output = caps.OutputReportByteLength;
  }
  HidD_FreePreparsedData(data);
  return lengths;
}

// Where the USB device behind a HID interface is plugged in: the location
// paths of its devnode (the HID devnode's parent), as in
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)", which stay the same when
// the board is plugged into the same port again. Empty where the system does
// not tell.
std::string UsbLocation(const std::wstring& interfacePath) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::string location;
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  DEVINST parent = 0;
  // Opening the interface puts its device, alone, into the set.
  if (SetupDiOpenDeviceInterfaceW(set, interfacePath.c_str(), 0, &interfaceData) &&
      SetupDiEnumDeviceInfo(set, 0, &device) &&
      CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
    wchar_t paths[1024] = {};
    ULONG bytes = sizeof paths - sizeof(wchar_t);  // the list stays ended
    if (CM_Get_DevNode_Registry_PropertyW(parent, CM_DRP_LOCATION_PATHS, nullptr, paths, &bytes,
                                          0) == CR_SUCCESS)
      location = Narrow(paths);  // the first of the list
  }
  SetupDiDestroyDeviceInfoList(set);
  return location;
}

}  // namespace

std::size_t OutputWriteLength(std::size_t length, std::size_t deviceLength) {
  if (deviceLength == 0) return length;
  return length <= deviceLength ? deviceLength : 0;
}

std::string SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text ? std::wstring(text, length) : std::wstring();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(error);
  return Narrow(message);
}

// ---- the open device

Win32HidDevice::Win32HidDevice(HANDLE handle, std::size_t inputReportLength,
                               std::size_t outputReportLength)
    : m_handle(handle),
      m_writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_outputReportLength(outputReportLength),
      m_readBuffer(std::max<std::size_t>(inputReportLength, 1)) {}

Win32HidDevice::~Win32HidDevice() {
  if (m_readPending) AbandonPending(m_readOverlapped);
  CloseHandle(m_handle);
  for (HANDLE event : {m_writeEvent, m_readEvent, m_cancelEvent})
    if (event) CloseHandle(event);
}

bool Win32HidDevice::IsGone(DWORD error) {
  switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:  // a HID device pulled out
    case ERROR_BAD_COMMAND:           // a HID handle used after its device left
    case ERROR_GEN_FAILURE:
    case ERROR_BROKEN_PIPE:  // a pipe standing in for a device: the far end closed
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return true;
    default:
      return false;
  }
}

HidIo Win32HidDevice::Failed(DWORD error) const {
  HidIo io;
  io.status = HidIo::Status::Failed;
  io.error = static_cast<int>(error);
  io.gone = IsGone(error);
  return io;
}

Win32HidDevice::Wait Win32HidDevice::WaitFor(HANDLE event, int timeoutMs,
                                             std::uint64_t generation) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  const HANDLE events[2] = {event, m_cancelEvent};
  for (;;) {
    // A Cancel raises the generation before it signals, so a signal seen
    // without a new generation is one left over from an earlier call.
    if (m_cancelGeneration.load() != generation) return Wait::Cancelled;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const DWORD wait = static_cast<DWORD>(std::max<long long>(left, 0));
    switch (WaitForMultipleObjects(2, events, FALSE, wait)) {
      case WAIT_OBJECT_0:
        return Wait::Completed;
      case WAIT_OBJECT_0 + 1:
        ResetEvent(m_cancelEvent);
        continue;
      default:
        return Wait::TimedOut;
    }
  }
}

// Cancels the one operation and waits until the system has let go of its
// buffer and OVERLAPPED; the other direction's operation stays untouched.
void Win32HidDevice::AbandonPending(OVERLAPPED& overlapped) {
  DWORD bytes = 0;
  CancelIoEx(m_handle, &overlapped);
  GetOverlappedResult(m_handle, &overlapped, &bytes, TRUE);
}

HidIo Win32HidDevice::Write(const std::uint8_t* report, std::size_t length, int timeoutMs) {
  const std::uint64_t generation = m_cancelGeneration.load();
  // A report the device's reports cannot hold whole is not sent cut short.
  const std::size_t total = OutputWriteLength(length, m_outputReportLength);
  if (total == 0) return Failed(ERROR_INVALID_PARAMETER);
  m_writeBuffer.assign(report, report + length);
  m_writeBuffer.resize(total, 0);
  ResetEvent(m_writeEvent);
  m_writeOverlapped = OVERLAPPED{};
  m_writeOverlapped.hEvent = m_writeEvent;
  DWORD bytes = 0;
  if (!WriteFile(m_handle, m_writeBuffer.data(), static_cast<DWORD>(total), nullptr,
                 &m_writeOverlapped)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING && error != ERROR_SUCCESS) return Failed(error);
    if (error == ERROR_IO_PENDING &&
        WaitFor(m_writeEvent, timeoutMs, generation) != Wait::Completed) {
      AbandonPending(m_writeOverlapped);
      // It may have completed while it was being cancelled.
      if (!GetOverlappedResult(m_handle, &m_writeOverlapped, &bytes, FALSE)) {
        HidIo io;
        io.status = HidIo::Status::TimedOut;
        return io;
      }
    }
  }
  // Whether the write went through is asked, not assumed: a write that
  // ended in an error (the device left meanwhile) did not reach the board.
  if (!GetOverlappedResult(m_handle, &m_writeOverlapped, &bytes, FALSE))
    return Failed(GetLastError());
  HidIo io;
  io.status = HidIo::Status::Done;
  io.bytes = std::min<std::size_t>(bytes, length);  // the padding is not the caller's
  return io;
}

HidIo Win32HidDevice::Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
  if (capacity == 0) return Failed(ERROR_INVALID_PARAMETER);
  const std::uint64_t generation = m_cancelGeneration.load();
  if (!m_readPending) {
    ResetEvent(m_readEvent);
    m_readOverlapped = OVERLAPPED{};
    m_readOverlapped.hEvent = m_readEvent;
    if (!ReadFile(m_handle, m_readBuffer.data(), static_cast<DWORD>(m_readBuffer.size()), nullptr,
                  &m_readOverlapped)) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING)
        m_readPending = true;
      else if (error != ERROR_SUCCESS)
        return Failed(error);
    }
  }
  if (m_readPending) {
    if (WaitFor(m_readEvent, timeoutMs, generation) != Wait::Completed) {
      // Still outstanding: the next Read waits for this same report.
      HidIo io;
      io.status = HidIo::Status::TimedOut;
      return io;
    }
    m_readPending = false;
  }
  DWORD bytes = 0;
  if (!GetOverlappedResult(m_handle, &m_readOverlapped, &bytes, FALSE))
    return Failed(GetLastError());
  const std::size_t got = std::min<std::size_t>(bytes, capacity);
  std::memcpy(buffer, m_readBuffer.data(), got);
  HidIo io;
  io.status = HidIo::Status::Done;
  io.bytes = got;
  return io;
}

void Win32HidDevice::Cancel() {
  m_cancelGeneration.fetch_add(1);
  SetEvent(m_cancelEvent);
}

// ---- the port

std::vector<std::string> Win32HidPort::Enumerate() {
  GUID guid;
  HidD_GetHidGuid(&guid);
  std::vector<std::string> paths;
  DeviceInfoSet set(guid);
  if (!set.valid()) return paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &guid, index, &data)) break;
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[required]);
    if (!block) break;  // no memory: the search ends with what it has
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.get());
    // The size of the fixed part, not of the block: SetupAPI checks it.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr, nullptr))
      paths.push_back(Narrow(detail->DevicePath));
  }
  return paths;
}

bool Win32HidPort::ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                                  std::uint16_t& productId) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const bool ok = HidD_GetAttributes(handle, &attributes) != FALSE;
  CloseHandle(handle);
  if (!ok) return false;
  vendorId = attributes.VendorID;
  productId = attributes.ProductID;
  return true;
}

HidDeviceDetails Win32HidPort::Details(const std::string& path) {
  HidDeviceDetails details;
  const std::wstring widePath = Widen(path);
  details.location = UsbLocation(widePath);
  HANDLE handle = CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return details;
  // USB string descriptors hold at most 126 characters.
  wchar_t serial[128] = {};
  if (HidD_GetSerialNumberString(handle, serial, sizeof serial - sizeof(wchar_t)))
    details.serial = Narrow(serial);
  CloseHandle(handle);
  return details;
}

std::unique_ptr<HidDevice> Win32HidPort::Open(const std::string& path) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  std::lock_guard lock(m_mutex);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    m_lastOpenDenied = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    m_lastOpenError = "cannot open " + path + ": " + SystemErrorText(error);
    return nullptr;
  }
  m_lastOpenError.clear();
  m_lastOpenDenied = false;
  const ReportLengths lengths = DeviceReportLengths(handle);
  return std::make_unique<Win32HidDevice>(handle, lengths.input, lengths.output);
}

std::string Win32HidPort::LastOpenError() const {
  std::lock_guard lock(m_mutex);
  return m_lastOpenError;
}

bool Win32HidPort::LastOpenDenied() const {
  std::lock_guard lock(m_mutex);
  return m_lastOpenDenied;
}

}  // namespace halvix
