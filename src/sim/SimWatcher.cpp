/*
 * Forwards the simulated port's plug events to the callback, run on the UI thread.
 */
#include "sim/SimWatcher.h"

#include <utility>

namespace halvix {

bool SimWatcher::Start(Callback callback) {
  // The listener refers to the host, which must outlive it.
  DialogHost& host = m_host;
  m_port.SetPlugListener(
      [&host, callback = std::move(callback)](bool plugged, const std::string& path) {
        const Event event = plugged ? Event::Arrival : Event::Removal;
        host.PostToUiThread([callback, event, path] { callback(event, path); });
      });
  return true;
}

}  // namespace halvix
