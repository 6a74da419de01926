#include "common/MoxConfig.h"

#include "common/ConfigNames.h"
#include "common/FileUtil.h"
#include "common/Log.h"
#include "platform/Files.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;
using orbel::mox::util::MoxUtilExceptionCode;
namespace names = sentrava::names;

std::atomic<bool> AppConfig::_invalidConfig{false};

namespace {

std::atomic<bool> exiting{false};

struct CreationCache {
  std::recursive_mutex mutex;
  std::shared_ptr<AppConfig> layer;
  bool hookRegistered = false;
};

CreationCache& creationCache() {
  static CreationCache cache;
  return cache;
}

struct Chain {
  std::recursive_mutex mutex;  // the configuration lock
  std::shared_ptr<AppConfig> first;
};

Chain& chain() {
  static Chain instance;
  return instance;
}

void markInvalid() { AppConfig::_invalidConfig = true; }

bool fileExists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

std::string parentFolder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
}

// The brand file: beside the program, or in the folder above it; created beside the program
// when neither exists. Empty when it can be neither found nor created.
std::string brandFilePath() {
  std::string path = getBundleFilePath(names::kBrandFile);
  if (path.empty()) throw MoxConfigException("");
  if (fileExists(path)) return path;
  std::string program = parentFolder(path);
  std::string above = parentFolder(program) + "/" + names::kBrandFile;
  if (!program.empty() && fileExists(above)) return above;
  std::string line = std::string(names::kBrandKey) + "=" + names::kBrandMaker + "\n";
  if (int error = sentrava::platform::replaceFileContents(path, line.data(), line.size(), 0644)) {
    SV_LOG(WRN, "config", "cannot create the brand file %s (%s); configuration has two layers",
           path.c_str(), std::strerror(error));
    return {};
  }
  return path;
}

// A layer that exists only in memory, for a file that can be neither read nor created.
std::shared_ptr<AppConfig> memoryLayer(const std::string& path);

template <class Read>
MoxStatus statusOf(Read&& read) {
  try {
    read();
    return MoxStatus(MoxStatusVal(0, 8, 0));
  } catch (const orbel::util::BaseException& error) {
    orbel::util::getExceptionTracer().trace(error);
  } catch (...) {
    orbel::util::getExceptionTracer().trace(orbel::util::UnknownException());
  }
  return MoxStatus(MoxStatusVal(3, 8, 100));
}

template <class Change>
auto converted(Change&& change) {
  return orbel::util::traceAndConvert<MoxUtilExceptionCode<100>>(std::forward<Change>(change));
}

}  // namespace

// --- AppConfig ------------------------------------------------------------------------------

std::shared_ptr<AppConfig> AppConfig::createInstance(const std::string& path, bool create,
                                                     bool pad) {
  CreationCache& cache = creationCache();
  std::lock_guard lock(cache.mutex);
  if (!cache.hookRegistered) {
    cache.hookRegistered = true;
    std::atexit([] { exiting = true; });
  }
  if (cache.layer && (path.empty() || path == cache.layer->file_.getLocation())) return cache.layer;
  cache.layer.reset();
  try {
    cache.layer.reset(new AppConfig(PropertiesFile(path, create, pad)));
  } catch (...) {
    markInvalid();
    return nullptr;
  }
  return cache.layer;
}

std::shared_ptr<AppConfig> AppConfig::createInstance(std::istream& in) {
  CreationCache& cache = creationCache();
  std::lock_guard lock(cache.mutex);
  cache.layer.reset(new AppConfig(PropertiesFile(in)));
  return cache.layer;
}

namespace {
std::shared_ptr<AppConfig> memoryLayer(const std::string& path) {
  static std::istringstream empty;
  SV_LOG(ERR, "config", "cannot read or create %s; its settings are kept in memory only",
         path.c_str());
  return AppConfig::createInstance(empty);
}
}  // namespace

bool AppConfig::getConfigFailed() { return _invalidConfig; }
bool AppConfig::isExiting() { return exiting; }

void AppConfig::shutdown() {
  std::lock_guard lock(creationCache().mutex);
  creationCache().layer.reset();
}

std::string AppConfig::mandatoryString(const std::string& key) {
  try {
    return file_.mandatoryString(key, false);
  } catch (const MandatoryValueNotFoundException&) {
    if (next_) return next_->mandatoryString(key);
    markInvalid();
    throw;
  }
}

bool AppConfig::mandatoryBool(const std::string& key) {
  try {
    return file_.mandatoryBool(key);
  } catch (const MandatoryValueNotFoundException&) {
    if (next_) return next_->mandatoryBool(key);
    markInvalid();
    throw;
  }
}

int AppConfig::mandatoryInt(const std::string& key, int min, int max) {
  try {
    return file_.mandatoryInt(key, min, max, false);
  } catch (const MandatoryValueNotFoundException&) {
    // Only the first layer checks the caller's bounds.
    if (next_) return next_->mandatoryInt(key, INT_MIN, INT_MAX);
    markInvalid();
    throw;
  }
}

bool AppConfig::optionalBool(const std::string& key, bool defaultValue) {
  bool value;
  if (file_.optionalBool(key, value, false)) return value;
  return next_ ? next_->optionalBool(key, defaultValue) : defaultValue;
}

int AppConfig::optionalInt(const std::string& key, int defaultValue, int min, int max,
                           bool reload) {
  int value;
  if (file_.optionalInt(key, value, min, max, reload)) return value;
  return next_ ? next_->optionalInt(key, defaultValue, min, max, reload) : defaultValue;
}

std::string AppConfig::optionalString(const std::string& key, const std::string& defaultValue) {
  std::string value;
  if (file_.optionalString(key, value, false)) return value;
  return next_ ? next_->optionalString(key, defaultValue) : defaultValue;
}

// --- MoxConfig ------------------------------------------------------------------------------

std::string MoxConfig::_activeBrand;
std::string MoxConfig::_appRefId;
std::string MoxConfig::_projectString;
MoxConfig::ProcessType MoxConfig::_processType = MoxConfig::DefaultProcess;

std::string MoxConfig::getConfigPath() {
  if (_projectString.empty()) _projectString = _activeBrand;
  std::string folder = getUserDataRoot();
  if (_processType == PlayerManagerProcess)
    folder += names::kPlayerManagerSubPath;
  else
    folder += "/" + _projectString;
  return folder + "/";
}

std::shared_ptr<AppConfig> MoxConfig::getInstance() {
  Chain& c = chain();
  std::lock_guard lock(c.mutex);
  if (c.first) return c.first;

  std::string brandPath = brandFilePath();
  std::string folder = getConfigPath();
  std::shared_ptr<AppConfig> brand;
  if (!brandPath.empty()) brand = AppConfig::createInstance(brandPath, false, false);

  auto layer = [](const std::string& path, bool pad) {
    auto made = AppConfig::createInstance(path, true, pad);
    if (!made)
      made = AppConfig::createInstance(path, true, pad);  // an unreadable file was set aside
    return made ? made : memoryLayer(path);
  };
  std::shared_ptr<AppConfig> main = layer(folder + names::kMainConfigFile, true);
  std::shared_ptr<AppConfig> second = layer(folder + names::kSecondConfigFile, false);
  main->next_ = second;
  second->next_ = brand;
  c.first = main;
  return main;
}

bool MoxConfig::optionalBool(const std::string& key, bool defaultValue) {
  return getInstance()->optionalBool(key, defaultValue);
}

int MoxConfig::optionalInt(const std::string& key, int defaultValue, int min, int max,
                           bool reload) {
  return getInstance()->optionalInt(key, defaultValue, min, max, reload);
}

std::shared_ptr<std::string> MoxConfig::optionalString(const std::string& key,
                                                       const std::string& defaultValue) {
  return std::make_shared<std::string>(getInstance()->optionalString(key, defaultValue));
}

bool MoxConfig::optionalString2Bool(const std::string& key, bool defaultValue) {
  std::string text = *optionalString(key, defaultValue ? "1" : "0");
  // As a lexical conversion to bool reads it: "1" or "0", with leading zeros and a sign.
  size_t start = 0;
  char sign = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) sign = text[start++];
  if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos)
    return defaultValue;
  size_t first = text.find_first_not_of('0', start);
  if (first == std::string::npos) return false;
  if (text.compare(first, std::string::npos, "1") == 0 && sign != '-') return true;
  return defaultValue;
}

MoxStatus MoxConfig::mandatoryBool(const std::string& key, bool& out) {
  return statusOf([&] {
    bool value = getInstance()->mandatoryBool(key);
    out = value;
  });
}

MoxStatus MoxConfig::mandatoryInt(const std::string& key, int& out, int min, int max) {
  return statusOf([&] {
    int value = getInstance()->mandatoryInt(key, min, max);
    out = value;
  });
}

MoxStatus MoxConfig::mandatoryString(const std::string& key, std::shared_ptr<std::string>& out) {
  return statusOf([&] {
    auto value = std::make_shared<std::string>(getInstance()->mandatoryString(key));
    out = value;
  });
}

std::shared_ptr<std::vector<std::string>> MoxConfig::allStrings(const std::string& key) {
  return converted([&] {
    return std::make_shared<std::vector<std::string>>(getInstance()->file_.allStrings(key));
  });
}

void MoxConfig::set(const std::string& key, const std::string& value) {
  converted([&] { getInstance()->file_.set(key, value); });
}
void MoxConfig::set(const std::string& key, int value) {
  converted([&] { getInstance()->file_.set(key, value); });
}
void MoxConfig::set(const std::string& key, const char* value) {
  converted([&] { getInstance()->file_.set(key, value); });
}
void MoxConfig::set(const std::string& key, bool value) {
  converted([&] { getInstance()->file_.set(key, value); });
}
void MoxConfig::add(const std::string& key, const std::string& value) {
  converted([&] { getInstance()->file_.add(key, value); });
}
void MoxConfig::removeValue(const std::string& key, const std::string& value) {
  converted([&] { getInstance()->file_.removeValue(key, value); });
}

void MoxConfig::setActiveBrand(const std::string& brand) {
  if (!brand.empty()) _activeBrand = brand;
}
const std::string& MoxConfig::getActiveBrand() { return _activeBrand; }
void MoxConfig::setAppRefId(const std::string& id) {
  if (!id.empty()) _appRefId = id;
}
const std::string& MoxConfig::getAppRefId() { return _appRefId; }
const std::string& MoxConfig::getProjectString() { return _projectString; }

std::shared_ptr<std::string> MoxConfig::getProjectName() {
  getInstance();
  return std::make_shared<std::string>(_projectString);
}

void MoxConfig::setProcessType(ProcessType type) { _processType = type; }

std::shared_ptr<std::string> MoxConfig::getBaseDirectory() {
  std::string folder = getUserDataRoot();
  if (_processType == PlayerManagerProcess)
    folder += names::kPlayerManagerSubPath;
  else
    folder += "/" + *getProjectName();
  sentrava::platform::createFolders(folder);  // a failure shows at first use of the folder
  return std::make_shared<std::string>(folder);
}

void MoxConfig::appendPMWrapperDir(std::string& path) { path += names::kPlayerManagerSubPath; }

void MoxConfig::shutdown() {
  {
    std::lock_guard lock(chain().mutex);
    chain().first.reset();
  }
  AppConfig::shutdown();
}

// --- helpers --------------------------------------------------------------------------------

void copyProjectString(char* buffer, size_t capacity) {
  const std::string& project = MoxConfig::getProjectString();
  if (buffer && project.size() + 1 <= capacity)
    std::memcpy(buffer, project.c_str(), project.size() + 1);
}

std::string getUserDataFile() {
  static std::string cached;
  static std::string cachedFolder;
  struct stat status {};
  if (!cached.empty() && stat(cachedFolder.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    return cached;
  cachedFolder = getUserDataRoot() + "/" + *MoxConfig::getProjectName();
  sentrava::platform::createFolders(cachedFolder);
  cached = cachedFolder + "/" + names::kUserDataFile;
  return cached;
}

MoxStatus makeComponentStatus(int severity, int code) {
  return MoxStatus(MoxStatusVal(static_cast<uint32_t>(severity), 14, static_cast<uint32_t>(code)));
}

MoxStatus componentSuccessStatus() {
  static const MoxStatus success = makeComponentStatus(0, 0);
  return success;
}
