#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace halvix {

// How the program lets time pass while it waits. A thread of its own simply
// sleeps. The page runs everything on the browser's one thread: a sleep there
// would hold that thread (no paint, no click, no timer, no board's answer),
// so the page installs a pause that hands the thread back to the browser for
// the time. Then the program has one thread only, and whoever waits for a
// condition must look at it again after each pause, because nobody else can
// signal it while the waiter blocks.
using PauseFunction = void (*)(int ms);

namespace pause_detail {
inline std::atomic<PauseFunction> installed{nullptr};
}  // namespace pause_detail

// Installed once, before anything waits; null brings back sleeping.
inline void InstallPause(PauseFunction pause) {
  pause_detail::installed.store(pause);
}

// True where the program shares one thread with its host (a pause is
// installed): condition variables cannot wait there.
inline bool OnOneThread() {
  return pause_detail::installed.load() != nullptr;
}

// Lets at least `ms` milliseconds pass (0: lets the host run once).
inline void PauseMs(int ms) {
  if (PauseFunction pause = pause_detail::installed.load()) {
    pause(ms < 0 ? 0 : ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms < 0 ? 0 : ms));
}

}  // namespace halvix
