#include "common/LogStore.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace orbel::util {
namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, LogStore::Handle> entries;
};

Table& table() {
  static Table instance;
  return instance;
}

// The store's one instance: its destructor closes the files at process end.
LogStore& instance() {
  static LogStore store;
  return store;
}

std::atomic<uint64_t (*)()> testClock{nullptr};

uint64_t nowMicroseconds() {
  if (auto clock = testClock.load()) return clock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

void setLogClockForTesting(uint64_t (*clock)()) { testClock = clock; }

LogStore::LogStore() = default;

LogStore::~LogStore() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (auto& [path, handle] : t.entries) {
    std::lock_guard fileLock(*handle->second);
    if (handle->first != -1) close(handle->first);
    handle->first = -1;  // sinks that outlive the store write nothing, not to a reused fd
  }
  t.entries.clear();
}

LogStore::Handle LogStore::getFD(const char* path) {
  Table& t = table();  // first: the table must outlive the store that closes its files
  instance();
  std::lock_guard lock(t.mutex);
  auto found = t.entries.find(path);
  if (found != t.entries.end()) return found->second;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  auto handle = std::make_shared<std::pair<int, std::shared_ptr<std::recursive_mutex>>>(
      fd, std::make_shared<std::recursive_mutex>());
  t.entries.emplace(path, handle);
  return handle;
}

bool LogStore::isOpen(const Handle& handle) { return handle != nullptr; }

long LogStore::writeStr(const Handle& handle, const char* text) {
  if (!handle) return 0;
  std::lock_guard lock(*handle->second);
  if (handle->first < 0) return -1;
  size_t length = strnlen(text, Logger::kLineSize);
  ssize_t written = ::write(handle->first, text, length);
  if (written < 0) return -1;
  fdatasync(handle->first);
  return static_cast<long>(written);
}

}  // namespace orbel::util

const char* levelName(unsigned level) {
  namespace flag = orbel::util::level;
  switch (level) {
    case flag::FTL: return "FTL";
    case flag::ERR: return "ERR";
    case flag::WRN: return "WRN";
    case flag::API: return "API";
    case flag::HI: return "HI";
    case flag::LOW: return "LOW";
    case flag::MIL: return "MIL";
    case flag::MSG: return "MSG";
    case flag::CTL: return "CTL";
    default: return "?";
  }
}

Logger::~Logger() = default;

void Logger::log(bool withThread, unsigned level, const char* context, const char* name,
                 const char* file, int line, const char* function, const char* format,
                 va_list args) {
  if (mask_ != 0 && (level & mask_) != level) return;
  char message[kLineSize];
  vsnprintf(message, sizeof message, format, args);
  message[kLineSize - 1] = '\0';
  size_t length = strlen(message);
  if (length < kLineSize - 2) {
    message[length] = '\n';
    message[length + 1] = '\0';
  } else {
    message[kLineSize - 2] = '\n';
    message[kLineSize - 1] = '\0';
  }
  logLine(withThread, level, context, name, file, line, function, message);
}

void Logger::logLine(bool withThread, unsigned level, const char* context, const char* name,
                     const char* file, int line, const char* function, const char* message) {
  char thread[24] = "";
  if (withThread) {
    long id = syscall(SYS_gettid);
    if (id == 0)
      snprintf(thread, sizeof thread, "{Not-any-thread}");
    else
      snprintf(thread, sizeof thread, "%lx", static_cast<unsigned long>(id));
  }
  const char* levelText = levelName(level);
  if (omitsTimestamp()) {
    if (withThread)
      writeFormatted("ORBEL:!%sI:%s-%s[T:%s M:%s L:%d F:%s] %s", levelText, context, name, thread,
                     file, line, function, message);
    else
      writeFormatted("ORBEL:!%sI:%s-%s[M:%s L:%d F:%s] %s", levelText, context, name, file, line,
                     function, message);
    return;
  }
  uint64_t t = orbel::util::nowMicroseconds() % 86400000000ull;  // time of day, UTC
  auto hours = static_cast<unsigned>(t / 3600000000ull);
  auto minutes = static_cast<unsigned>((t / 60000000ull) % 60);
  auto seconds = static_cast<unsigned>((t / 1000000ull) % 60);
  auto milliseconds = static_cast<unsigned>((t % 1000000ull) / 1000);
  if (withThread)
    writeFormatted("%s(%d): %02u:%02u:%02u.%03u:ORBEL:!%sI:%s-%s[T:%s F:%s] %s", file, line, hours,
                   minutes, seconds, milliseconds, levelText, context, name, thread, function,
                   message);
  else
    writeFormatted("%s(%d): %02u:%02u:%02u.%03u:ORBEL:!%sI:%s-%s[F:%s] %s", file, line, hours,
                   minutes, seconds, milliseconds, levelText, context, name, function, message);
}

void Logger::writeFormatted(const char* format, ...) {
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  line[kLineSize - 1] = '\0';
  write(line);
}
