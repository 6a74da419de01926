#pragma once
// The registry through which the engine attributes diagnostic output to a session and a named
// thread ("Deliverer", "HTTP", the session interface's calls). It writes through a log sink
// that nothing installs, so every operation behind the sink test is skipped and a ThreadScope
// has no effect; the registry itself works for whoever calls it.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orbel::abr {

// The session a thread works for and the thread's name. A session value of 1 marks one that
// is being torn down.
struct ThreadEntry {
  const void* session = nullptr;
  std::string name;
};

using AbrLogSink = void (*)(const void* session, const char* threadName, const char* file, int line,
                            int level, const char* message);

class AbrLoggingManager {
 public:
  static const void* const kTornDown;

  // The process's registry (a function-local static, made on first use).
  static AbrLoggingManager& instance();

  // The calling thread's entry, or {null, ""}.
  ThreadEntry current();
  // Torn down or empty: the thread's entry goes; otherwise it becomes `entry`.
  void assign(const ThreadEntry& entry);
  // current(), then assign(session, name); the one-argument form keeps the current name.
  ThreadEntry enter(const void* session, const std::string& name);
  ThreadEntry enter(const void* session);
  // Calls the sink, when one is set.
  void log(const void* session, const char* threadName, const char* file, int line, int level,
           const char* message);
  bool hasSink();
  size_t entryCount();

  // While it lives, the calling thread is registered under the name for the session (only
  // when a sink is set).
  class ThreadScope {
   public:
    ThreadScope(const void* session, const std::string& name);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

   private:
    bool entered_ = false;
    ThreadEntry previous_;
  };

 private:
  AbrLoggingManager() = default;

  std::mutex sinkMutex_;
  AbrLogSink sink_ = nullptr;
  std::mutex mapMutex_;
  std::map<std::thread::id, ThreadEntry> entries_;
};

}  // namespace orbel::abr
