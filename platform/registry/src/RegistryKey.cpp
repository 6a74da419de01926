#include "platform/RegistryKey.h"

#include <sys/stat.h>

namespace sentrava::platform {

namespace {

bool isFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

std::string registryKeyFolder(const std::string& root, const std::vector<std::string>& path) {
  if (root.empty()) return {};
  std::string folder = root + "/" + kRegistryFolder;
  for (const std::string& name : path) {
    if (!isFolderName(name)) return {};
    folder += "/" + name;
  }
  return folder;
}

bool registryKeyExists(const std::string& root, const std::vector<std::string>& path) {
  const std::string folder = registryKeyFolder(root, path);
  struct stat status {};
  return !folder.empty() && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace sentrava::platform
