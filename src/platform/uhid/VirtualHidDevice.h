#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvix {

// A HID device that this process makes in the kernel, so that every program
// on the machine finds it as a hidraw node like a board on USB: through
// /dev/uhid (UhidDevice) or as a USB gadget on a UDC (HidGadget). The report
// descriptor is vendor-defined, with one 64-byte input and one 64-byte
// output report and no report IDs.
class VirtualHidDevice {
 public:
  virtual ~VirtualHidDevice() = default;

  // Makes ready what plugging in needs; false with a sentence in `error`.
  virtual bool Open(std::string& error) = 0;
  // Plugs the device in; false with a sentence in `error`.
  virtual bool Create(const std::string& name, std::uint16_t vendorId, std::uint16_t productId,
                      std::string& error) = 0;
  // Pulls it out; nothing when it is not there.
  virtual void Destroy() = 0;
  virtual bool Created() const = 0;
  // What to wait on for readability; -1 while there is nothing to read.
  virtual int Fd() const = 0;

  // The next event, without blocking. Output holds an output report as the
  // kernel delivered it (through uhid with the report ID byte 0 in front,
  // through USB the 64 packet bytes alone).
  enum class Kind { None, Output, Other, Failed };
  struct Event {
    Kind kind = Kind::None;
    std::vector<std::uint8_t> bytes;
  };
  virtual Event ReadEvent() = 0;
  // Sends one input report (the packet bytes, without a report ID).
  virtual bool SendInput(const std::uint8_t* bytes, std::size_t length) = 0;

  // The report descriptor both kinds serve.
  static const std::vector<std::uint8_t>& Descriptor();
};

}  // namespace halvix
