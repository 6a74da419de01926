#pragma once
// The marker file that tells the monitor downloads are active: the active brand's FlagFile
// named markernames::kDownloadsMarker. Both transfer engines of a process keep it, so one
// process-wide count of the engines that hold it decides: the file is created when the first
// engine takes it and deleted only when the last one lets go.

#include <mutex>
#include <string>

namespace varn {

class DownloadsMarker {
 public:
  // The marker of the active brand (MoxConfig::getActiveBrand at construction). The path's
  // folder is created when missing. A marker left by an earlier run is deleted unless another
  // engine of this process holds it now.
  DownloadsMarker();
  // For another folder below the user data root (tests).
  explicit DownloadsMarker(const std::string& brandFolder);
  ~DownloadsMarker();  // lets go when held
  DownloadsMarker(const DownloadsMarker&) = delete;
  DownloadsMarker& operator=(const DownloadsMarker&) = delete;

  // Takes or lets go of this engine's share; repeated calls with the same value change nothing.
  void hold(bool active);
  bool held() const;
  const std::string& path() const { return path_; }

  // Engines of this process that hold the marker of `path`.
  static int holders(const std::string& path);

 private:
  std::string path_;
  mutable std::mutex mutex_;
  bool held_ = false;
};

}  // namespace varn
