#include "rpc/FlagFile.h"

#include "common/FileUtil.h"
#include "rpc/SessionWatch.h"

#include <filesystem>

FlagFile::FlagFile(const std::string& folder, const std::string& flag) {
  try {
    path_ = markerFilePath(folder, flag);
  } catch (const std::exception&) {
    path_ = (std::filesystem::path(getUserDataRoot()) / folder / (flag + ".flag")).string();
  }
}

bool FlagFile::set() { return createMarkerFile(path_); }

bool FlagFile::exists() const { return markerFileExists(path_); }

bool FlagFile::remove() {
  try {
    return removeMarkerFile(path_);
  } catch (const std::exception&) {
    return false;
  }
}
