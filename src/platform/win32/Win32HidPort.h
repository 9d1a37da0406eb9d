#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/WinApi.h"
#include "ports/HidPort.h"

namespace halvix {

// An open device handle with overlapped reads and writes of whole reports.
//
// A read that has not completed within its time limit stays outstanding and
// is picked up by the next Read, so that an answer arriving late is never
// lost; a write that has not completed within its limit is cancelled and
// waited for, so that its buffer and OVERLAPPED can be used again. Read and
// Write are called by one thread (the link's owner), Cancel by any.
class Win32HidDevice final : public HidDevice {
 public:
  // Takes ownership of `handle`, opened with FILE_FLAG_OVERLAPPED. Input
  // reports are read `inputReportLength` bytes at a time: a HID handle hands
  // over as many queued reports as fit in the buffer, so it must be exactly
  // one report long. Writes go out `outputReportLength` bytes long (0: as
  // given), as the HID class driver refuses any other length.
  Win32HidDevice(HANDLE handle, std::size_t inputReportLength, std::size_t outputReportLength);
  ~Win32HidDevice() override;
  Win32HidDevice(const Win32HidDevice&) = delete;
  Win32HidDevice& operator=(const Win32HidDevice&) = delete;

  HidIo Write(const std::uint8_t* report, std::size_t length, int timeoutMs) override;
  HidIo Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override;
  void Cancel() override;

  // The error codes after which the handle is of no more use: the device has
  // been removed (or, for a pipe standing in for one, its far end closed).
  static bool IsGone(DWORD error);

 private:
  enum class Wait { Completed, TimedOut, Cancelled };
  // Waits for `event` up to `timeoutMs`, or until a Cancel made after
  // `generation` was taken.
  Wait WaitFor(HANDLE event, int timeoutMs, std::uint64_t generation);
  void AbandonPending(OVERLAPPED& overlapped);
  HidIo Failed(DWORD error) const;

  HANDLE m_handle;
  OVERLAPPED m_writeOverlapped{};
  OVERLAPPED m_readOverlapped{};
  HANDLE m_writeEvent;
  HANDLE m_readEvent;
  HANDLE m_cancelEvent;
  std::size_t m_outputReportLength;
  std::atomic<std::uint64_t> m_cancelGeneration{0};
  std::vector<std::uint8_t> m_writeBuffer;
  std::vector<std::uint8_t> m_readBuffer;
  bool m_readPending = false;
};

// The HID interfaces of this machine through SetupAPI and the HID class
// functions. Every member may be called from any thread.
class Win32HidPort final : public HidPort {
 public:
  // Interface paths of the HID class present, in SetupAPI's order.
  std::vector<std::string> Enumerate() override;
  // Opens the path without access rights (which works even for devices
  // that the system holds, like keyboards), reads the IDs, closes.
  bool ReadAttributes(const std::string& path, std::uint16_t& vendorId,
                      std::uint16_t& productId) override;
  // Opens for overlapped reading and writing; null when that fails, with
  // the reason in LastOpenError.
  std::unique_ptr<HidDevice> Open(const std::string& path) override;
  // The location paths of the USB device and its serial number string.
  HidDeviceDetails Details(const std::string& path) override;

  std::string LastOpenError() const;
  bool LastOpenDenied() const;

 private:
  mutable std::mutex m_mutex;
  std::string m_lastOpenError;
  bool m_lastOpenDenied = false;
};

// How long the write of a `length`-byte report to a device whose output
// reports are `deviceLength` bytes long (0 where it does not say) must be:
// the device's length, the report padded with zeros up to it; 0 when the
// report is longer and could only go out cut short.
std::size_t OutputWriteLength(std::size_t length, std::size_t deviceLength);

// The system's message for an error code, without its line end.
std::string SystemErrorText(DWORD error);

}  // namespace halvix
