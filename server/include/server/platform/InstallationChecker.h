#pragma once
// Whether a named component is installed for the user.

#include "platform/RegistryKey.h"

#include <string>

namespace quorvinapi {

class InstallationChecker {
 public:
  virtual ~InstallationChecker() = default;
  virtual bool isInstalled(const std::string& name) = 0;
};

// A component counts as installed for the user when its registry key exists:
// Registry/Installed/<name> (platform/registry, a folder below the user data root). The name
// comes from the page, so only [A-Za-z0-9._-] are accepted and ".." nowhere; any other name
// is not installed. The empty name tests the key of all markers.
class RegistryInstallationChecker : public InstallationChecker {
 public:
  static constexpr const char* kKeyRoot = sentrava::platform::kRegistryFolder;
  static constexpr const char* kKeyFolder = "Installed";

  bool isInstalled(const std::string& name) override;
  // The marker folder for `name`, or empty when the name is refused.
  static std::string markerPath(const std::string& name);
};

}  // namespace quorvinapi
