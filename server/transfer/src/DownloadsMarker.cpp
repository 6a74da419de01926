#include "server/transfer/DownloadsMarker.h"

#include "common/MoxConfig.h"
#include "rpc/FlagFile.h"
#include "rpc/MarkerNames.h"
#include "rpc/SessionWatch.h"

#include <map>

namespace varn {

namespace {

// Holders per marker path, and the lock under which the files are created and deleted.
struct Counts {
  std::mutex mutex;
  std::map<std::string, int> holders;
};

Counts& counts() {
  static Counts* shared = new Counts();  // kept until the process ends
  return *shared;
}

}  // namespace

DownloadsMarker::DownloadsMarker() : DownloadsMarker(MoxConfig::getActiveBrand()) {}

DownloadsMarker::DownloadsMarker(const std::string& brandFolder)
    : path_(FlagFile(brandFolder, markernames::kDownloadsMarker).path()) {
  Counts& c = counts();
  std::lock_guard lock(c.mutex);
  if (c.holders[path_] == 0) removeMarkerFile(path_);
}

DownloadsMarker::~DownloadsMarker() {
  try {
    hold(false);
  } catch (const std::exception&) {
    // A file that cannot be deleted stays; nothing else is left to do on the way out.
  }
}

void DownloadsMarker::hold(bool active) {
  std::lock_guard own(mutex_);
  if (held_ == active) return;
  Counts& c = counts();
  std::lock_guard lock(c.mutex);
  int& holders = c.holders[path_];
  if (active) {
    if (holders++ == 0) createMarkerFile(path_);
  } else if (--holders == 0) {
    removeMarkerFile(path_);
  }
  held_ = active;
}

bool DownloadsMarker::held() const {
  std::lock_guard own(mutex_);
  return held_;
}

int DownloadsMarker::holders(const std::string& path) {
  Counts& c = counts();
  std::lock_guard lock(c.mutex);
  auto found = c.holders.find(path);
  return found == c.holders.end() ? 0 : found->second;
}

}  // namespace varn
