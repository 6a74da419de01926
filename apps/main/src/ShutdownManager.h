#pragma once
// How the main program is told to stop. Every request ends as the quit message on the main
// thread, so the server is always terminated there, after the message loop:
// - Ctrl-C, a closed terminal or SIGTERM: quit at once;
// - the monitor's stop message, or the end of the monitor process: give the pages up to
//   10 seconds to disconnect, then quit.

#include "common/ProcessWatcher.h"
#include "platform/ThreadMessages.h"

#include <sys/types.h>

class ShutdownManager {
 public:
  // How long a stop request waits for the last page: the setting "shutdown.drain.wait.ms"
  // (0 to 600000), 10 seconds by default.
  static constexpr int kDrainWaitMs = 10000;
  static constexpr const char* kDrainWaitKey = "shutdown.drain.wait.ms";

  // Records the calling thread as the main thread and watches the process that started us
  // (named in our environment). Without one, nothing is watched and only console events
  // stop the program.
  ShutdownManager();
  // Ends the watch without calling back.
  ~ShutdownManager();
  ShutdownManager(const ShutdownManager&) = delete;
  ShutdownManager& operator=(const ShutdownManager&) = delete;

  // The monitor's stop message, taken from the main thread's queue: ends the watch with
  // notification, so the watcher thread runs onMonitorEnded.
  void onStopMessage();
  // On the watcher thread: waits up to the drain wait for the last page connection to close,
  // then posts the quit message whatever the wait gave.
  void onMonitorEnded();
  // Posts the quit message to the main thread at once.
  void postQuit();

  sentrava::platform::ThreadId mainThread() const { return mainThread_; }
  pid_t watchedProcess() const { return watchedProcess_; }

 private:
  sentrava::platform::ThreadId mainThread_;
  pid_t watchedProcess_ = 0;
  ProcessWatcher watcher_;
};
