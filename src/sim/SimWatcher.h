#pragma once

#include "ports/DeviceWatcher.h"
#include "ports/DialogHost.h"
#include "sim/SimHidPort.h"

namespace halvix {

// Device notifications for the simulated board: its plug and unplug events
// are posted to the UI thread through the dialog host.
class SimWatcher : public DeviceWatcher {
 public:
  SimWatcher(SimHidPort& port, DialogHost& host) : m_port(port), m_host(host) {}
  bool Start(Callback callback) override;

 private:
  SimHidPort& m_port;
  DialogHost& m_host;
};

}  // namespace halvix
