#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sentrava::platform {
namespace {

// Empties the folder open as `dirFd` (which this call closes) depth first.
int emptyFolder(int dirFd) {
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    int error = errno;
    close(dirFd);
    return error;
  }
  int result = 0;
  while (result == 0) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) {
      result = errno;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (fstatat(dirfd(dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      result = errno;
      break;
    }
    if (S_ISDIR(status.st_mode)) {
      int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        result = errno;
        break;
      }
      result = emptyFolder(child);
      if (result == 0 && unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) result = errno;
    } else if (unlinkat(dirfd(dir), name.c_str(), 0) != 0) {
      result = errno;
    }
  }
  closedir(dir);
  return result;
}

}  // namespace

int createFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  std::string partial;
  size_t position = 0;
  while (position != std::string::npos) {
    size_t next = path.find('/', position + 1);
    partial = path.substr(0, next);
    position = next;
    if (partial.empty() || partial == "/") continue;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

int removeTree(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) return unlink(path.c_str()) == 0 ? 0 : errno;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (int error = emptyFolder(fd)) return error;
  return rmdir(path.c_str()) == 0 ? 0 : errno;
}

int writeAll(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t written = write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return 0;
}

int readAll(int fd, void* data, size_t length, size_t& done) {
  char* bytes = static_cast<char*>(data);
  done = 0;
  while (done < length) {
    ssize_t got = read(fd, bytes + done, length - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return 0;
}

int replaceFileContents(const std::string& path, const void* data, size_t length, mode_t mode) {
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
  std::string temporary = path + ".tmp." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int error = writeAll(fd, data, length);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  return error;
}

}  // namespace sentrava::platform
