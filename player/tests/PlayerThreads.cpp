#include "PlayerThreads.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace playertest {

int playerThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.compare(0, 4, "plr-") == 0) ++count;
  }
  closedir(tasks);
  return count;
}

}  // namespace playertest
