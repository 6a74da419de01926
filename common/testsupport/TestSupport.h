#pragma once
// Scratch folders and file helpers of the common tests. Every test program runs in its own
// temporary root (SENTRAVA_TEST_ROOT, with HOME and XDG_DATA_HOME inside it).

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace testsupport {

inline std::string root() {
  const char* value = std::getenv("SENTRAVA_TEST_ROOT");
  return value ? value : "/tmp";
}

// The program folder the tests give the storage manager: <root>/program/bin.
inline std::string programFolder() { return root() + "/program/bin"; }

std::string freshFolder(const std::string& name);  // <root>/scratch/<name>-<n>, created

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

inline long fileSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

// Runs `body` in a forked child that has dropped root to the user "nobody" (when running as
// root); returns the child's exit status (0 = the checks inside passed).
int runAsUnprivilegedChild(void (*body)());

}  // namespace testsupport
