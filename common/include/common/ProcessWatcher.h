#pragma once
// Calls back, on a thread of its own, when another process ends (or when told to stop with
// notification).

#include <cstdint>
#include <functional>
#include <memory>

class ProcessWatcherImpl;

class ProcessWatcher {
 public:
  ProcessWatcher();
  // Stops a running watch without notification and waits for the watcher thread.
  ~ProcessWatcher();
  ProcessWatcher(const ProcessWatcher&) = delete;
  ProcessWatcher& operator=(const ProcessWatcher&) = delete;

  // The function to call when the watched process ends; it runs on the watcher thread and
  // takes its own locks.
  void setCallback(std::function<void()> callback);
  // False without a callback or while a watch runs. A process that cannot be watched (one
  // that has already ended, for instance, or process id 0) counts as ended at once.
  bool start(uint32_t processId);
  // False when no watch runs; otherwise ends the watch, calling back when `notify` is set.
  bool stop(bool notify);
  bool isRunning() const;
  // How many watches have begun to wait for their process (counted right before the wait).
  // For tests: a point from which a callback can only come from the process's end or a stop.
  unsigned waitsBegun() const;
  // For tests: how many times the destructor has begun to wait for the watcher thread, so a
  // callback can hold on until it is waited for.
  unsigned joinsWaiting() const;

 private:
  std::shared_ptr<ProcessWatcherImpl> impl_;
};
