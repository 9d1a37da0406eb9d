#include "cli/Cancel.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "cli/System.h"

namespace halvix::cancel {

namespace {

std::atomic<int> g_count{0};
std::atomic<int> g_beforeQuit{1};
std::atomic<bool> g_lineOpen{false};
std::mutex g_mutex;  // guards the listener
std::function<bool(const char*)> g_listener;

}  // namespace

void Install() {
  sys::WatchStopRequests();
}

bool Deliver(const char* name) {
  const int count = g_count.fetch_add(1) + 1;
  bool taken = false;
  if (count <= g_beforeQuit.load()) {
    std::lock_guard lock(g_mutex);
    taken = g_listener && g_listener(name);
  }
  if (taken) return true;
  // No more waiting for a clean end. The line end goes past stdio, whose
  // lock a thread stuck on a full pipe may hold.
  if (g_lineOpen.load()) sys::WriteSome(2, "\n", 1);
  return false;
}

bool DeliverFinal(const char* name) {
  bool taken = false;
  for (int count = g_count.load(); count < g_beforeQuit.load();) {
    if (!g_count.compare_exchange_weak(count, count + 1)) continue;
    std::lock_guard lock(g_mutex);
    if (g_listener && g_listener(name)) taken = true;
    ++count;
  }
  return taken;
}

void SetSignalsBeforeQuit(int count) {
  g_beforeQuit = count;
}

void SetListener(std::function<bool(const char*)> listener) {
  std::lock_guard lock(g_mutex);
  g_listener = std::move(listener);
}

void SetLineOpen(bool open) {
  g_lineOpen = open;
}

}  // namespace halvix::cancel
