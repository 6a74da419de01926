#include "session/AbrLoggingManager.h"

#include <cstdint>

namespace orbel::abr {

const void* const AbrLoggingManager::kTornDown = reinterpret_cast<const void*>(uintptr_t{1});

AbrLoggingManager& AbrLoggingManager::instance() {
  static AbrLoggingManager manager;
  return manager;
}

ThreadEntry AbrLoggingManager::current() {
  std::lock_guard lock(mapMutex_);
  const auto it = entries_.find(std::this_thread::get_id());
  return it == entries_.end() ? ThreadEntry{} : it->second;
}

void AbrLoggingManager::assign(const ThreadEntry& entry) {
  std::lock_guard lock(mapMutex_);
  const std::thread::id self = std::this_thread::get_id();
  if (entry.session != kTornDown && (entry.session != nullptr || !entry.name.empty())) {
    entries_[self] = entry;
  } else {
    entries_.erase(self);
  }
}

ThreadEntry AbrLoggingManager::enter(const void* session, const std::string& name) {
  ThreadEntry previous = current();
  assign(ThreadEntry{session, name});
  return previous;
}

ThreadEntry AbrLoggingManager::enter(const void* session) {
  ThreadEntry previous = current();
  assign(ThreadEntry{session, previous.name});
  return previous;
}

void AbrLoggingManager::log(const void* session, const char* threadName, const char* file, int line,
                            int level, const char* message) {
  AbrLogSink sink;
  {
    std::lock_guard lock(sinkMutex_);
    sink = sink_;
  }
  if (sink != nullptr) sink(session, threadName, file, line, level, message);
}

bool AbrLoggingManager::hasSink() {
  std::lock_guard lock(sinkMutex_);
  return sink_ != nullptr;
}

size_t AbrLoggingManager::entryCount() {
  std::lock_guard lock(mapMutex_);
  return entries_.size();
}

AbrLoggingManager::ThreadScope::ThreadScope(const void* session, const std::string& name) {
  AbrLoggingManager& manager = instance();
  if (!manager.hasSink()) return;
  previous_ = manager.enter(session, name);
  entered_ = true;
}

AbrLoggingManager::ThreadScope::~ThreadScope() {
  if (entered_) instance().assign(previous_);
}

}  // namespace orbel::abr
