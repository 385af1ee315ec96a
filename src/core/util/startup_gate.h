#pragma once
// Work the first window does not need (the keyring and its libraries, say)
// waits for that window's first frame: main holds the gate from the start
// and opens it once the window is first exposed. A process that never holds
// it (tests, tools) finds it open.

#include <QObject>

#include <functional>

namespace parvel {

class StartupGate {
public:
  StartupGate() = delete;

  static void hold();
  // Runs what waits, each queued to its context's thread; later calls of
  // whenOpen run at once.
  static void open();
  static bool isOpen();
  // Runs fn now when open, else queued once it opens (dropped if the context
  // has gone by then).
  static void whenOpen(QObject *context, std::function<void()> fn);
  // Blocks the calling (worker) thread until the gate opens or most_ms have
  // passed; true when it is open.
  static bool waitOpen(int most_ms);
  // How many threads are in waitOpen now.
  static int threadsWaiting();
};

} // namespace parvel
