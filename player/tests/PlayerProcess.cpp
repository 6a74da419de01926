#include "PlayerProcess.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "ChildProcess.h"

namespace playertest {

namespace {
int threadsNamed(const std::string& prefix) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  closedir(tasks);
  return count;
}
}  // namespace

int playerThreadCount() { return threadsNamed("plr-"); }
int elementThreadCount() { return threadsNamed("demux:"); }

int runToEnd(const std::vector<std::string>& argv, std::string* firstLine, unsigned timeoutMs) {
  if (argv.empty()) return -1;
  std::vector<std::string> command{"/usr/bin/env"};  // the shared runner takes a path
  command.insert(command.end(), argv.begin(), argv.end());
  sentrava::platform::ChildProcess child;
  if (!child.start(command)) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto left = [&deadline] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
    return ms > 0 ? static_cast<unsigned>(ms) : 0u;
  };
  const std::string line = child.readLine(left());
  if (firstLine) *firstLine = line;
  // The rest is read and dropped while the child runs, so that it never blocks on a full pipe.
  while (child.wait(0) < 0 && left() > 0) child.readLine(std::min(left(), 100u));
  return child.wait(left());
}

bool scanSystemPlugIns(const std::string& registry, const std::string& systemPath) {
  return runToEnd({"GST_REGISTRY=" + registry, "GST_PLUGIN_PATH=",
                   "GST_PLUGIN_SYSTEM_PATH=" + systemPath, "gst-inspect-1.0", "coreelements"}) == 0;
}

}  // namespace playertest
