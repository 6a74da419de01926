#pragma once
// Helpers of the operating-system layer's tests: scratch folders in the test's temporary
// root, small file checks, and environment variables restored when a test ends.

#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace ostest {

inline std::string scratch(const std::string& name) {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  std::string folder = std::string(root ? root : "/tmp") + "/" + name;
  EXPECT_EQ(0, sentrava::platform::createFolders(folder));
  return folder;
}

inline bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

inline void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Restores an environment variable when the test ends.
struct EnvGuard {
  std::string name;
  std::string saved;
  bool had;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    const char* value = std::getenv(name.c_str());
    had = value != nullptr;
    if (had) saved = value;
  }
  ~EnvGuard() {
    if (had)
      setenv(name.c_str(), saved.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

}  // namespace ostest
