#include "TestSupport.h"

#include "platform/Files.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::string freshFolder(const std::string& name) {
  static std::atomic<int> counter{0};
  std::string folder = root() + "/scratch/" + name + "-" + std::to_string(counter++);
  sentrava::platform::createFolders(folder);
  return folder;
}

int runAsUnprivilegedChild(void (*body)()) {
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0) {
      passwd* nobody = getpwnam("nobody");
      if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(90);
    }
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace testsupport

namespace {

// Points the program folder at the test root before the storage manager first looks.
class ProgramFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    sentrava::platform::createFolders(testsupport::programFolder());
    sentrava::platform::overrideProgramFolder(testsupport::programFolder());
  }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new ProgramFolderEnvironment);

}  // namespace
