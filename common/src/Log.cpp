#include "common/Log.h"

#include "common/ConfigNames.h"
#include "common/LogSinks.h"
#include "common/MoxConfig.h"

#include <climits>
#include <cstdio>
#include <deque>
#include <map>
#include <shared_mutex>

namespace {

using sentrava::names::kLogConsoleSuffix;

// Maps a context to its instance number. Nothing assigns numbers, so lookups yield 0.
class InstanceRegistry {
 public:
  unsigned lookup(const std::string& context) {
    std::lock_guard lock(mutex_);
    auto found = numbers_.find(context);
    return found == numbers_.end() ? 0 : found->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, unsigned> numbers_;
};

// A call made before any default logger existed, kept for the first one.
struct EarlyLine {
  unsigned level;
  std::string name, file, function, message;
  int line;
};

struct Registry {
  std::shared_mutex mutex;  // guards everything below
  std::shared_ptr<Logger> defaultLogger;
  std::shared_ptr<InstanceRegistry> instances = std::make_shared<InstanceRegistry>();
  std::map<std::string, std::shared_ptr<Logger>> loggers;
  std::deque<EarlyLine> early;
  bool everHadDefault = false;
};

constexpr size_t kEarlyLines = 32;

Registry& registry() {
  static Registry instance;
  return instance;
}

void logThrough(Logger& logger, bool withThread, unsigned level, const char* context,
                const char* name, const char* file, int line, const char* function,
                const char* format, ...) __attribute__((format(printf, 9, 10)));

void logThrough(Logger& logger, bool withThread, unsigned level, const char* context,
                const char* name, const char* file, int line, const char* function,
                const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger.log(withThread, level, context, name, file, line, function, format, args);
  va_end(args);
}

}  // namespace

void setDefaultLogger(std::shared_ptr<Logger> logger) {
  std::deque<EarlyLine> early;
  {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.instances = std::make_shared<InstanceRegistry>();
    r.defaultLogger = logger;
    if (logger && !r.everHadDefault) {
      r.everHadDefault = true;
      early.swap(r.early);
    }
  }
  for (const EarlyLine& e : early)
    logThrough(*logger, true, e.level, "", e.name.c_str(), e.file.c_str(), e.line,
               e.function.c_str(), "%s", e.message.c_str());
}

bool hasDefaultLogger() {
  std::shared_lock lock(registry().mutex);
  return registry().defaultLogger != nullptr;
}

void setLoggerForKey(const std::string& key, std::shared_ptr<Logger> logger) {
  std::unique_lock lock(registry().mutex);
  registry().loggers[key] = std::move(logger);
}

bool hasLoggerForKey(const std::string& key) {
  std::shared_lock lock(registry().mutex);
  return registry().loggers.count(key) != 0;
}

void aliasLogger(const std::string& key, const std::string& existingKey) {
  std::unique_lock lock(registry().mutex);
  auto found = registry().loggers.find(existingKey);
  if (found != registry().loggers.end()) registry().loggers[key] = found->second;
}

std::shared_ptr<Logger> createLogger(const std::string& fullName, bool groupScoped) {
  namespace n = sentrava::names;
  std::string owner = groupScoped ? fullName.substr(0, fullName.find('.')) : fullName;
  int mask = MoxConfig::optionalInt(owner + n::kLogMaskSuffix, 0, INT_MIN, INT_MAX);
  std::string host = *MoxConfig::optionalString(owner + n::kLogHostSuffix, "");
  std::string file = *MoxConfig::optionalString(fullName + n::kLogFileSuffix, "");
  int port = MoxConfig::optionalInt(fullName + n::kLogPortSuffix, 0, INT_MIN, INT_MAX);
  auto flag = [&](const char* suffix) { return MoxConfig::optionalBool(fullName + suffix, false); };

  std::shared_ptr<Logger> logger;
  if (!file.empty()) {
    auto sink = std::make_shared<FileLogSink>(file);
    if (!orbel::util::LogStore::isOpen(sink->handle()))
      throw MoxConfigException("Cannot open logfile " + file + " for " + fullName);
    logger = sink;
  } else if (port != 0 && !host.empty()) {
    logger = std::make_shared<SocketLogSink>(host == "localhost" ? "127.0.0.1" : host, port, false);
  } else if (flag(kLogConsoleSuffix)) {
    logger = std::make_shared<LockedLogSink>(std::make_unique<OstreamSink>(true));
  } else if (flag(n::kLogDiscardSuffix)) {
    logger = std::make_shared<NullLogger>();
  } else if (flag(n::kLogMappedSuffix)) {
    logger = std::make_shared<LevelMappedLogSink>();
  } else if (flag(n::kLogStdoutSuffix)) {
    logger = std::make_shared<LockedLogSink>(std::make_unique<OstreamSink>(false));
  } else if (flag(n::kLogDebuggerSuffix)) {
    logger = std::make_shared<LockedLogSink>(std::make_unique<DebugOutputSink>());
  } else {
    return nullptr;
  }
  logger->setLevelMask(mask == 0 ? orbel::util::level::kDefaultMask : static_cast<uint32_t>(mask));
  return logger;
}

void registerLogGroup(const std::string& group) {
  if (auto logger = createLogger(group, false)) setDefaultLogger(std::move(logger));
}

void registerLogger(const std::string& group, const std::string& scope, const std::string& name,
                    const std::string& instance) {
  std::string fullName = group;
  std::string key;
  if (!scope.empty()) {
    fullName += "." + scope;
    key = scope;
  }
  if (!name.empty()) {
    fullName += "." + name;
    key = key.empty() ? name : key + "." + name;
    if (!instance.empty()) {
      fullName += "." + instance;
      key += "." + instance;
    }
  }
  if (key.empty() && !group.empty()) key = group;
  if (hasLoggerForKey(key)) return;
  if (auto logger = createLogger(fullName, true))
    setLoggerForKey(key, std::move(logger));
  else
    aliasLogger(key, group);
}

void logMessage(bool withThread, unsigned level, const char* context, const char* name,
                const char* file, int line, const char* function, const char* format, ...) {
  Registry& r = registry();
  std::shared_ptr<Logger> logger;
  {
    std::shared_lock lock(r.mutex);
    if (r.defaultLogger) {
      std::string instance = std::to_string(r.instances->lookup(context ? context : ""));
      std::string n = name ? name : "";
      for (const std::string& key : {instance + "." + n, instance, n + "." + instance, n}) {
        auto found = r.loggers.find(key);
        if (found != r.loggers.end()) {
          logger = found->second;
          break;
        }
      }
      if (!logger) logger = r.defaultLogger;
    }
  }
  va_list args;
  va_start(args, format);
  if (logger) {
    logger->log(withThread, level, context, name, file, line, function, format, args);
  } else {
    char message[Logger::kLineSize];
    vsnprintf(message, sizeof message, format, args);
    std::unique_lock lock(r.mutex);
    if (!r.everHadDefault) {
      if (r.early.size() == kEarlyLines) r.early.pop_front();
      r.early.push_back(
          {level, name ? name : "", file ? file : "", function ? function : "", message, line});
    }
  }
  va_end(args);
}

void VersionRegistry::add(const std::string&, const std::string&, const std::string& banner) {
  std::lock_guard lock(mutex_);
  entries_.push_back(banner.rfind("@(#)", 0) == 0 ? banner.substr(4) : banner);
}

std::vector<std::string> VersionRegistry::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

VersionRegistry& getVersionRegistry() {
  static VersionRegistry registry;
  return registry;
}
