#pragma once
// Named loggers in groups, built from configuration, and the log call that routes to them.
//
// A module registers its group first (it becomes the default logger), then the loggers of
// its parts. Settings live under "<logger name><suffix>" with the suffixes of
// common/ConfigNames.h: a level mask, then one sink: a log file (<file>.<user>.log), a UDP
// target (host and port), or one of the switches (console, discard, mapped, stdout,
// debugger). Formats are printf formats and always literals of the call site.

#include "common/LogStore.h"

#include <memory>
#include <string>
#include <vector>

void registerLogGroup(const std::string& group);
void registerLogger(const std::string& group, const std::string& scope, const std::string& name,
                    const std::string& instance);
// A new logger for `fullName` from the configuration, or null when none is configured.
// Throws MoxConfigException when the configured log file cannot be opened.
std::shared_ptr<Logger> createLogger(const std::string& fullName, bool groupScoped);
void setDefaultLogger(std::shared_ptr<Logger> logger);
bool hasDefaultLogger();
void setLoggerForKey(const std::string& key, std::shared_ptr<Logger> logger);
bool hasLoggerForKey(const std::string& key);
void aliasLogger(const std::string& key, const std::string& existingKey);

// Routes to the logger of "<instance>.<name>", "<instance>", "<name>.<instance>" or
// "<name>", else the default logger. Before any default logger exists the last few calls
// are kept and replayed to the first one.
void logMessage(bool withThread, unsigned level, const char* context, const char* name,
                const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 8, 9)));

#define SV_LOG(lvl, name, ...) \
  ::logMessage(true, ::orbel::util::level::lvl, "", name, __FILE__, __LINE__, __func__, __VA_ARGS__)

// Version banners of the modules in this process ("@(#)" dropped).
class VersionRegistry {
 public:
  void add(const std::string& component, const std::string& version, const std::string& banner);
  std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};
VersionRegistry& getVersionRegistry();
