// Ending the link with the boot loader.
#include "isp/Operations.h"

namespace halvix {

void SayGoodbye(IspLink& link) {
  if (link.IsOpen()) {
    // Whatever the write does, the device is closed: a board that is gone or
    // stalled has nothing more to say.
    link.SendDisconnect();
    link.Close();
  }
  link.ResetCounters();
}

}  // namespace halvix
