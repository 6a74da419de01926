#include "ShutdownManager.h"

#include "common/MoxConfig.h"
#include "kestrix/ConnClosedSync.h"
#include "platform/Spawn.h"

ShutdownManager::ShutdownManager() : mainThread_(sentrava::platform::currentThreadId()) {
  watcher_.setCallback([this] { onMonitorEnded(); });
  watchedProcess_ = sentrava::platform::parentProcessIdFromEnvironment();
  // The watcher calls back at once for a process it cannot watch; with no starter named
  // there is nothing to watch and nothing must end the program.
  if (watchedProcess_ != 0) watcher_.start(static_cast<uint32_t>(watchedProcess_));
}

ShutdownManager::~ShutdownManager() { watcher_.stop(false); }

void ShutdownManager::onStopMessage() { watcher_.stop(true); }

void ShutdownManager::onMonitorEnded() {
  int wait = MoxConfig::optionalInt(kDrainWaitKey, kDrainWaitMs, 0, 600000);
  getConnClosedSync()->timedWait(static_cast<unsigned>(wait));
  postQuit();
}

void ShutdownManager::postQuit() {
  sentrava::platform::postThreadMessage(mainThread_, sentrava::platform::kQuitMessage);
}
