// The installer's tests run inside a process-id namespace of their own with its own /proc
// (`unshare --pid --fork --mount-proc`): the process actions then see only this program and
// the processes it starts, so no process of the machine can be matched or ended. The program
// starts itself again in there, as the namespace's first process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char* kInsideVariable = "INSTALLER_TESTS_IN_PID_NAMESPACE";
}

int main(int argc, char** argv) {
  if (getpid() != 1) {
    if (std::getenv(kInsideVariable) != nullptr) {
      std::fprintf(stderr, "installer tests: started in the namespace but not its first process\n");
      return 1;
    }
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    setenv(kInsideVariable, "1", 1);
    std::vector<std::string> words = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                                      self};
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("installer tests: cannot start unshare --pid --fork --mount-proc");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
