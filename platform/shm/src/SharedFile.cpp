#include "platform/SharedFile.h"

#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sentrava::platform {

int preparePrivateFolder(const std::string& path) {
  if (int error = createFolders(path, 0700)) return error;
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  if (status.st_uid != geteuid()) return EPERM;
  if ((status.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return errno;
  return 0;
}

bool isValidObjectName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\0') return false;
  return true;
}

// --- SharedFile -------------------------------------------------------------------------------

SharedFile::~SharedFile() { close(); }

SharedFile::SharedFile(SharedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int SharedFile::open(const std::string& folder, const std::string& name, bool create,
                     bool* created) {
  close();
  if (created) *created = false;
  if (!isValidObjectName(name)) return EINVAL;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno;
  const int base = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  int error = 0;
  // A missing file is made exclusively, so "created" is exact even when two processes race.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = openat(dir, name.c_str(), base);
    if (fd >= 0 || errno != ENOENT || !create) break;
    fd = openat(dir, name.c_str(), base | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      if (created) *created = true;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) error = errno;
  ::close(dir);
  if (fd < 0) return error ? error : ENOENT;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    ::close(fd);
    return EPERM;
  }
  fd_ = fd;
  return 0;
}

int SharedFile::createNew(const std::string& folder, const std::string& name) {
  close();
  if (!isValidObjectName(name)) return EINVAL;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno;
  int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_CREAT | O_EXCL, 0600);
  int error = fd < 0 ? errno : 0;
  ::close(dir);
  if (fd < 0) return error;
  fd_ = fd;
  return 0;
}

void SharedFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint64_t SharedFile::size() const {
  struct stat status {};
  if (fd_ < 0 || fstat(fd_, &status) != 0) return 0;
  return static_cast<uint64_t>(status.st_size);
}

int SharedFile::grow(uint64_t length) {
  if (fd_ < 0) return EBADF;
  if (length > static_cast<uint64_t>(INT64_MAX)) return EFBIG;
  if (size() >= length) return 0;
  while (ftruncate(fd_, static_cast<off_t>(length)) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// --- SharedMapping ----------------------------------------------------------------------------

SharedMapping::~SharedMapping() { unmap(); }

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

int SharedMapping::map(const SharedFile& file, uint64_t length) {
  unmap();
  if (!file.isOpen()) return EBADF;
  if (length == 0 || length > SIZE_MAX || file.size() < length) return EINVAL;
  void* address =
      mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, file.fd(), 0);
  if (address == MAP_FAILED) return errno;
  data_ = static_cast<uint8_t*>(address);
  length_ = length;
  return 0;
}

void SharedMapping::unmap() {
  if (data_) munmap(data_, static_cast<size_t>(length_));
  data_ = nullptr;
  length_ = 0;
}

}  // namespace sentrava::platform
