#pragma once
// Layered configuration. A chain of three properties files answers every getter: the main
// file and a second file in the user's configuration folder, then the brand file in the
// program folder; a getter falls through them to its default. Writes go to the main file,
// which always holds at least 8192 bytes.

#include "common/Exceptions.h"
#include "common/PropertiesFile.h"

#include <atomic>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One layer of the chain.
class AppConfig {
 public:
  // The layer for a file; empty when it cannot be constructed (the failure is remembered
  // by getConfigFailed). The most recently made layer is cached and returned again for
  // the same (or an empty) path.
  static std::shared_ptr<AppConfig> createInstance(const std::string& path, bool create, bool pad);
  static std::shared_ptr<AppConfig> createInstance(std::istream& in);

  bool mandatoryBool(const std::string& key);
  int mandatoryInt(const std::string& key, int min, int max);
  bool optionalBool(const std::string& key, bool defaultValue);
  int optionalInt(const std::string& key, int defaultValue, int min, int max, bool reload = false);

  static bool getConfigFailed();
  static bool isExiting();
  static void shutdown();

  static std::atomic<bool> _invalidConfig;  // sticky: set on any failed layer or mandatory read

 private:
  friend class MoxConfig;
  explicit AppConfig(PropertiesFile file) : file_(std::move(file)) {}

  std::string mandatoryString(const std::string& key);
  std::string optionalString(const std::string& key, const std::string& defaultValue);

  PropertiesFile file_;
  std::shared_ptr<AppConfig> next_;
};

class MoxConfig {
 public:
  enum ProcessType { DefaultProcess = 0, PlayerManagerProcess = 1 };

  // The first layer of the chain, built on first use.
  static std::shared_ptr<AppConfig> getInstance();

  static bool optionalBool(const std::string& key, bool defaultValue);
  static int optionalInt(const std::string& key, int defaultValue, int min, int max,
                         bool reload = false);
  static std::shared_ptr<std::string> optionalString(const std::string& key,
                                                     const std::string& defaultValue);
  static bool optionalString2Bool(const std::string& key, bool defaultValue);

  // Never throw: (0, 8, 0) on success, (3, 8, 100) on any failure (out untouched).
  static orbel::mox::util::MoxStatus mandatoryBool(const std::string& key, bool& out);
  static orbel::mox::util::MoxStatus mandatoryInt(const std::string& key, int& out, int min,
                                                  int max);
  static orbel::mox::util::MoxStatus mandatoryString(const std::string& key,
                                                     std::shared_ptr<std::string>& out);

  // The main file's values only. Failures throw MoxUtilExceptionCode<100>.
  static std::shared_ptr<std::vector<std::string>> allStrings(const std::string& key);
  static void set(const std::string& key, const std::string& value);
  static void set(const std::string& key, int value);
  static void set(const std::string& key, const char* value);
  static void set(const std::string& key, bool value);
  static void add(const std::string& key, const std::string& value);
  static void removeValue(const std::string& key, const std::string& value);

  static void setActiveBrand(const std::string& brand);  // empty keeps the old brand
  static const std::string& getActiveBrand();
  static void setAppRefId(const std::string& id);  // empty keeps the old id
  static const std::string& getAppRefId();
  static const std::string& getProjectString();  // fixed by the first getInstance
  static std::shared_ptr<std::string> getProjectName();
  static void setProcessType(ProcessType type);
  // The configuration folder below the user data root, created when missing.
  static std::shared_ptr<std::string> getBaseDirectory();
  static void appendPMWrapperDir(std::string& path);
  static void shutdown();

 private:
  static std::string getConfigPath();

  static std::string _activeBrand;
  static std::string _appRefId;
  static std::string _projectString;
  static ProcessType _processType;
};

// Copies the project string with its terminator when it fits in `capacity` bytes.
void copyProjectString(char* buffer, size_t capacity);
// <user data root>/<project name>/<fixed name>; the project folder is created. Cached.
std::string getUserDataFile();

// Status values of component 14.
orbel::mox::util::MoxStatus makeComponentStatus(int severity, int code);
orbel::mox::util::MoxStatus componentSuccessStatus();
