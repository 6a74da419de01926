#include "platform/FileLock.h"

#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sentrava::platform {
namespace {

int openLockFile(const std::string& path) {
  int fd;
  do fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FileLock::~FileLock() { release(); }

int FileLock::acquire(const std::string& path) {
  // A second acquire gives up the first lock: one object, one lock.
  release();
  if (path.empty() || path.find('\0') != std::string::npos) return EINVAL;
  int fd = openLockFile(path);
  if (fd < 0 && errno == ENOENT) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      if (int error = createFolders(path.substr(0, slash), 0700)) return error;
      fd = openLockFile(path);
    }
  }
  if (fd < 0) return errno;
  int result;
  do result = flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  fd_ = fd;
  return 0;
}

void FileLock::release() {
  // Closing the only descriptor of the open file gives the lock up.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace sentrava::platform
