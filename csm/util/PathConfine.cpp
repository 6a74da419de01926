#include "csm/PathConfine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool resolve(const std::string& path, std::string* out) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  *out = real;
  std::free(real);
  return true;
}

bool inside(const std::string& root, const std::string& path) {
  if (root == "/") return path.size() > 1;
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

std::string absolute(const std::string& root, const char* path) {
  if (path[0] == '/') return path;
  return root + "/" + path;
}

}  // namespace

int csm_path_confine(const char* root, const char* path, std::string* resolved) {
  if (root == nullptr || path == nullptr || root[0] == '\0' || path[0] == '\0') return 3;
  std::string real_root;
  if (!resolve(root, &real_root)) return 3;
  std::string real;
  if (!resolve(absolute(real_root, path), &real)) return errno == ENOENT ? 4 : 3;
  if (!inside(real_root, real)) return 3;
  if (resolved) *resolved = real;
  return 0;
}

int csm_path_confine_new(const char* root, const char* path, std::string* resolved) {
  if (root == nullptr || path == nullptr || root[0] == '\0' || path[0] == '\0') return 3;
  std::string real_root;
  if (!resolve(root, &real_root)) return 3;
  std::string full = absolute(real_root, path);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  // Split off missing components until an existing ancestor resolves.
  std::string rest;
  std::string head = full;
  std::string real;
  while (!resolve(head, &real)) {
    size_t slash = head.rfind('/');
    if (slash == std::string::npos || head.empty()) return 3;
    std::string component = head.substr(slash + 1);
    if (component.empty() || component == "." || component == "..") return 3;
    rest = rest.empty() ? component : component + "/" + rest;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  std::string candidate = rest.empty() ? real : real + "/" + rest;
  if (!inside(real_root, candidate)) return 3;
  if (resolved) *resolved = candidate;
  return 0;
}

std::string csm_safe_extension(const char* extension) {
  if (extension == nullptr || extension[0] != '.') return ".ts";
  size_t n = std::strlen(extension + 1);
  if (n < 1 || n > 8) return ".ts";
  for (size_t i = 1; i <= n; ++i) {
    char c = extension[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return ".ts";
  }
  return extension;
}
