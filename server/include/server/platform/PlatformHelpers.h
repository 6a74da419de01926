#pragma once
// Small host services of the server: whether a named component is installed for the user,
// the computer's short name, and four-part driver versions.

#include <cstdint>
#include <string>

namespace quorvinapi {

class InstallationChecker {
 public:
  virtual ~InstallationChecker() = default;
  virtual bool isInstalled(const std::string& name) = 0;
};

// A component counts as installed for the user when its marker folder exists:
// <user data root>/Registry/Installed/<name>. The name comes from the page, so only
// [A-Za-z0-9._-] are accepted and ".." nowhere; any other name is not installed. The empty
// name tests the folder of all markers.
class RegistryInstallationChecker : public InstallationChecker {
 public:
  static constexpr const char* kKeyRoot = "Registry";
  static constexpr const char* kKeyFolder = "Installed";

  bool isInstalled(const std::string& name) override;
  // The marker folder for `name`, or empty when the name is refused.
  static std::string markerPath(const std::string& name);
};

// The host name in upper case, cut to 15 characters (the length of a NetBIOS name); empty
// when it cannot be read.
std::string getComputerName();

struct DriverVersion {
  uint32_t major = 0, minor = 0, build = 0, revision = 0;

  DriverVersion() = default;
  DriverVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision)
      : major(major), minor(minor), build(build), revision(revision) {}
  // Four unsigned decimal numbers, each of the first three followed by one separator
  // character ("21.20.16.4534"); text after the fourth is ignored. Anything else throws
  // std::invalid_argument("Bad version format").
  explicit DriverVersion(const std::string& text);

  bool operator<(const DriverVersion& other) const;
  bool operator==(const DriverVersion&) const = default;
};

}  // namespace quorvinapi
