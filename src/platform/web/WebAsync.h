#pragma once

namespace halvix::web {

// The page has one thread. The worker's requests run there in passes, and a
// pass suspends (Asyncify) wherever it awaits the browser: meanwhile the
// page's handlers run on the same thread. What a call may do (a message box
// that waits for its OK, or one that only shows) depends on who is running:
// true inside a worker pass and outside every await of it.
bool InWorkerPass();

// Marks a worker pass for its duration: the program's pass entry.
class WorkerPassScope {
 public:
  WorkerPassScope();
  ~WorkerPassScope();
  WorkerPassScope(const WorkerPassScope&) = delete;
  WorkerPassScope& operator=(const WorkerPassScope&) = delete;

 private:
  bool m_saved;
};

// Around every await: while a pass is suspended, whatever runs is not it.
class Suspension {
 public:
  Suspension();
  ~Suspension();
  Suspension(const Suspension&) = delete;
  Suspension& operator=(const Suspension&) = delete;

 private:
  bool m_saved;
};

// Lets the browser run (paint, deliver events) for at least `ms`
// milliseconds; 0 yields once. Inside a worker pass only.
void AwaitMs(int ms);

}  // namespace halvix::web
