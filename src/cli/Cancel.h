#pragma once

#include <functional>

namespace halvix {

// Ctrl-C and its kin (SIGTERM and SIGHUP; on Windows Ctrl-Break and closing
// the console).
//
// Each request goes, in one step, to whatever runs boards now (the listener),
// which calls off or finishes its work and says so. A request that nothing
// takes (no boards are being run, or more requests than the run takes) ends
// the process at once, as that request would have.
//
// The requests are taken outside the threads that talk to boards (on POSIX
// a thread of their own takes the signals, blocked everywhere else), so that
// no I/O of a worker is ever interrupted by one.
namespace cancel {

// Call in main before any other thread starts.
void Install();

// Called by the system's source of stop requests for each one, with the name
// messages give it ("SIGINT", "Ctrl-C", ...). False when the run takes no
// more of them: the source then ends the process at once.
bool Deliver(const char* name);

// The end of the user's session (log-off, shutdown), which ends the process
// soon whatever it does: the run is handed every request it still takes at
// once, so that what it does on its last one (call off the boards, send
// Disconnect, keep their records) starts now. Never ends the process
// itself; false when nothing took a request.
bool DeliverFinal(const char* name);

// How many requests the run takes before the next one ends the process at
// once: 1 by default (Ctrl-C, then Ctrl-C to quit); flash --watch takes 2
// (finish the boards in progress, cancel them, quit).
void SetSignalsBeforeQuit(int count);

// Who takes the requests from now on; it returns false when it has nothing
// to stop. An empty listener takes none.
void SetListener(std::function<bool(const char* name)> listener);

// Whether a progress line without its line end stands on stderr now; a
// request that ends the process ends the line first.
void SetLineOpen(bool open);

}  // namespace cancel

}  // namespace halvix
