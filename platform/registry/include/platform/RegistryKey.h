#pragma once
// The user's registry keys: a key is a folder below <data root>/Registry, one folder per
// key name along its path. A key exists when its folder does.

#include <string>
#include <vector>

namespace sentrava::platform {

inline constexpr const char* kRegistryFolder = "Registry";

// The folder of the key `path` (key names from the top) below the user's data root `root`;
// empty when the root is empty or a name is not one folder name (empty, ".", "..", or with
// '/' or NUL in it). No folder is made.
std::string registryKeyFolder(const std::string& root, const std::vector<std::string>& path);
// True when the key's folder exists (and is a folder).
bool registryKeyExists(const std::string& root, const std::vector<std::string>& path);

}  // namespace sentrava::platform
