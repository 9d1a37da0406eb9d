#include "platform/web/WebAsync.h"

#include <emscripten.h>

namespace halvix::web {

namespace {

bool g_inWorkerPass = false;

}  // namespace

bool InWorkerPass() {
  return g_inWorkerPass;
}

WorkerPassScope::WorkerPassScope() : m_saved(g_inWorkerPass) {
  g_inWorkerPass = true;
}

WorkerPassScope::~WorkerPassScope() {
  g_inWorkerPass = m_saved;
}

Suspension::Suspension() : m_saved(g_inWorkerPass) {
  g_inWorkerPass = false;
}

Suspension::~Suspension() {
  g_inWorkerPass = m_saved;
}

void AwaitMs(int ms) {
  Suspension away;
  emscripten_sleep(static_cast<unsigned>(ms < 0 ? 0 : ms));
}

}  // namespace halvix::web
