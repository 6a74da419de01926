#pragma once
// Paths taken from requests and session URLs are confined to a configured root: the path is
// resolved (symbolic links, "." and ".." followed) and must lie strictly inside the resolved
// root, never be the root itself.

#include <string>

// 0 and the resolved path in *resolved when `path` (absolute, or relative to the root) lies
// inside `root`; 3 (access refused) otherwise; 4 when the path does not exist.
int csm_path_confine(const char* root, const char* path, std::string* resolved);
// The same for a path that may not exist yet (a folder to create): its nearest existing
// ancestor is resolved and checked, and the rest may hold no "." or ".." component.
int csm_path_confine_new(const char* root, const char* path, std::string* resolved);
// A file-name extension taken from outside ("." and 1 to 8 letters or digits) or ".ts".
std::string csm_safe_extension(const char* extension);
