#include "server/platform/InstallationChecker.h"

#include "common/FileUtil.h"

#include <cctype>
#include <vector>

namespace quorvinapi {

namespace {

bool acceptableName(const std::string& name) {
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  return name.find("..") == std::string::npos;
}

// The key of `name`'s marker, from the top of the user's registry.
std::vector<std::string> markerKey(const std::string& name) {
  std::vector<std::string> key{RegistryInstallationChecker::kKeyFolder};
  if (!name.empty()) key.push_back(name);
  return key;
}

}  // namespace

std::string RegistryInstallationChecker::markerPath(const std::string& name) {
  if (!acceptableName(name)) return {};
  return sentrava::platform::registryKeyFolder(getUserDataRoot(), markerKey(name));
}

bool RegistryInstallationChecker::isInstalled(const std::string& name) {
  return acceptableName(name) &&
         sentrava::platform::registryKeyExists(getUserDataRoot(), markerKey(name));
}

}  // namespace quorvinapi
