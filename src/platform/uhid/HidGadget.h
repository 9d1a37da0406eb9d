#pragma once

#include <mutex>
#include <string>

#include "platform/uhid/VirtualHidDevice.h"

namespace halvix {

// A HID device served as a USB gadget (configfs, the f_hid function) on the
// machine's first USB device controller, such as dummy_hcd's, which plugs it
// into the same machine's USB host side: enumeration, usbhid, interrupt
// endpoints and USB strings are then all in the loop. Needs configfs mounted
// at /sys/kernel/config and the libcomposite and usb_f_hid modules.
//
// The gadget is described once by Open and removed by the destructor;
// Create binds it to the controller (plug in), Destroy unbinds it.
class HidGadget final : public VirtualHidDevice {
 public:
  HidGadget() = default;
  ~HidGadget() override;
  HidGadget(const HidGadget&) = delete;
  HidGadget& operator=(const HidGadget&) = delete;

  bool Open(std::string& error) override;
  // `name` becomes the USB product string.
  bool Create(const std::string& name, std::uint16_t vendorId, std::uint16_t productId,
              std::string& error) override;
  void Destroy() override;
  bool Created() const override;
  // The function's /dev/hidgN while plugged in, else -1.
  int Fd() const override;
  Event ReadEvent() override;
  bool SendInput(const std::uint8_t* bytes, std::size_t length) override;

 private:
  void Remove();

  std::string m_root;  // the gadget's folder in configfs; empty before Open
  std::string m_udc;
  mutable std::mutex m_mutex;  // m_fd
  int m_fd = -1;
};

}  // namespace halvix
