#pragma once
// An exclusive advisory lock on a file (flock), held while the object holds it. The
// descriptor is not inherited by started programs, so a child never keeps the lock alive.

#include <string>

namespace sentrava::platform {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Creates the file (mode 0600, its folder 0700) when missing and takes the lock without
  // waiting. 0 on success, EWOULDBLOCK when another holder has it, otherwise an errno value.
  int acquire(const std::string& path);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace sentrava::platform
