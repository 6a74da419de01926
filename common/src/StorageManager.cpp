#include "common/StorageManager.h"

#include "platform/Files.h"
#include "platform/Folders.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr const char* kBanner =
    "@(#)StorageManager: 11.16.0.0.R7457 (NonDebug) (win32/Windows) (Jul 13 2016 10:39:13)";
constexpr const char* kPortingBanner =
    "@(#)StorageManager_Porting: 10.4.0.0.R7457 (NonDebug) (win32/Windows) (Jul 13 2016 10:39:15)";

struct Resource {
  int kind = 0;  // 0: free
  std::string value;
  std::string name;
};

enum class HandleState { Free, Reserved, Open, Broken };

struct Handle {
  int fd = -1;
  uint32_t flags = 0;
  int pathRecord = -1;
  HandleState state = HandleState::Free;
};

struct PathRecord {
  bool inUse = false;
  bool removed = false;
  int openCount = 0;
  std::string path;
};

struct State {
  std::recursive_mutex mutex;
  std::array<Resource, 64> resources;
  std::array<Handle, SM_MAX_HANDLES> handles;
  std::array<PathRecord, 64> paths;
};

State& state() {
  static State instance;
  return instance;
}

using Lock = std::lock_guard<std::recursive_mutex>;

bool pathTooLong(const char* path) { return std::strlen(path) >= SM_MAX_PATH; }

void releaseRecord(int index) {
  PathRecord& record = state().paths[static_cast<size_t>(index)];
  if (--record.openCount <= 0) record = PathRecord();
}

// Closes the descriptor and releases the handle's path record.
sm_result closeHandle(int number) {
  State& s = state();
  int fd;
  {
    Lock lock(s.mutex);
    fd = s.handles[static_cast<size_t>(number)].fd;
  }
  bool closed = close(fd) == 0;
  Lock lock(s.mutex);
  Handle& handle = s.handles[static_cast<size_t>(number)];
  if (handle.pathRecord >= 0) releaseRecord(handle.pathRecord);
  handle.pathRecord = -1;
  handle.fd = -1;
  if (!closed) {
    handle.state = HandleState::Broken;
    return SM_E_FAILED;
  }
  handle = Handle();
  return SM_OK;
}

// The checks shared by read, write and seek. Returns SM_OK with the descriptor, or the code.
sm_result usableHandle(int number, int& fd) {
  if (number < 0 || number >= SM_MAX_HANDLES) return SM_E_BAD_HANDLE;
  State& s = state();
  bool removed;
  {
    Lock lock(s.mutex);
    const Handle& handle = s.handles[static_cast<size_t>(number)];
    if (handle.state != HandleState::Open || handle.pathRecord < 0) return SM_E_BAD_HANDLE;
    removed = s.paths[static_cast<size_t>(handle.pathRecord)].removed;
    fd = handle.fd;
  }
  if (removed) {
    closeHandle(number);
    return SM_E_FAILED;
  }
  return SM_OK;
}

// The status of a path together with a disk-space query of its folder, as file size and
// type ask. missing is set for ENOENT / EBADF.
sm_result pathStatus(const char* path, struct stat& status, bool& missing) {
  missing = false;
  if (stat(path, &status) != 0) {
    missing = errno == ENOENT || errno == EBADF || errno == ENOTDIR;
    return missing ? SM_OK : SM_E_FAILED;
  }
  std::string folder = path;
  if (!S_ISDIR(status.st_mode)) {
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".")
             : slash == 0               ? std::string("/")
                                        : folder.substr(0, slash);
  }
  struct statvfs space {};
  if (statvfs(folder.c_str(), &space) != 0) {
    missing = errno == ENOENT || errno == EBADF;
    return missing ? SM_OK : SM_E_FAILED;
  }
  return SM_OK;
}

void registerFolder(const char* name, const std::string& folder) {
  sm_register_resource(folder.c_str(), name);
}

}  // namespace

sm_result sm_map_error(int error) {
  switch (error) {
    case 0: return SM_OK;
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY: return SM_E_ACCESS;
    case ENOSPC: return SM_E_NO_SPACE;
    case EMFILE:
    case ENFILE: return SM_E_TOO_MANY;
    case ENOENT:
    case EBADF: return SM_E_NO_ENTRY;
    default: return SM_E_FAILED;
  }
}

sm_result sm_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    State& s = state();
    Lock lock(s.mutex);
    registerFolder(SM_RESOURCE_NAME_UNIQUE_ID_PATH, "");
    std::string program = sentrava::platform::programFolder();
    if (!program.empty() && program.back() != '/') program += '/';
    registerFolder(SM_RESOURCE_NAME_BUNDLE_BASE_PATH, program);
    registerFolder(SM_RESOURCE_NAME_DOCUMENT_PATH, sentrava::platform::videosFolder());
    std::string local = sentrava::platform::localAppDataFolder();
    registerFolder(SM_RESOURCE_NAME_PRIVATE_PATH, local);
    registerFolder(SM_RESOURCE_NAME_ROOT_PATH, local);
  });
  return SM_OK;
}

sm_result sm_register_resource(const char* value, const char* name) {
  if (!value || !name) return SM_E_ARGUMENT;
  State& s = state();
  Lock lock(s.mutex);
  for (Resource& entry : s.resources) {
    if (entry.kind == 0) {
      entry = Resource{SM_RESOURCE_KIND_PATH, value, name};
      return SM_OK;
    }
  }
  return SM_E_TOO_MANY;
}

sm_result sm_get_resource_path(int kind, const char* name, char* buffer, uint32_t* size) {
  sm_init();
  if (kind < 1 || kind > 3) return SM_E_BAD_HANDLE;
  if (!name || !size || (!buffer && *size > 0)) return SM_E_ARGUMENT;
  State& s = state();
  Lock lock(s.mutex);
  for (const Resource& entry : s.resources) {
    if (entry.kind != kind || entry.name != name) continue;
    uint32_t length = static_cast<uint32_t>(entry.value.size());
    bool fits = length < *size;
    *size = length;
    if (!fits) return SM_E_ARGUMENT;
    std::memcpy(buffer, entry.value.c_str(), length + 1);
    return SM_OK;
  }
  return SM_E_FAILED;
}

sm_result sm_get_version(char* buffer, uint32_t* size) {
  sm_init();
  if (!buffer || !size) return SM_E_ARGUMENT;
  std::string text = std::string(kBanner) + "\n    " + kPortingBanner;
  uint32_t length = static_cast<uint32_t>(text.size());
  if (*size <= length) {
    *size = length;
    return SM_E_ARGUMENT;
  }
  std::memcpy(buffer, text.c_str(), length + 1);
  *size = length;
  return SM_OK;
}

sm_result sm_file_open(int* handle, const char* path, uint32_t flags, uint32_t permissions) {
  sm_init();
  if (!handle || !path || pathTooLong(path)) return SM_E_ARGUMENT;
  State& s = state();
  int number = -1;
  int record = -1;
  {
    Lock lock(s.mutex);
    for (int i = 0; i < SM_MAX_HANDLES; ++i) {
      if (s.handles[static_cast<size_t>(i)].state == HandleState::Free) {
        number = i;
        break;
      }
    }
    if (number < 0) return SM_E_TOO_MANY;
    for (size_t i = 0; i < s.paths.size() && record < 0; ++i)
      if (s.paths[i].inUse && s.paths[i].path == path) record = static_cast<int>(i);
    if (record < 0) {
      for (size_t i = 0; i < s.paths.size() && record < 0; ++i) {
        if (!s.paths[i].inUse) {
          record = static_cast<int>(i);
          s.paths[i] = PathRecord{true, false, 0, path};
        }
      }
      if (record < 0) return SM_E_TOO_MANY;
    }
    Handle& h = s.handles[static_cast<size_t>(number)];
    h.state = HandleState::Reserved;
    h.flags = flags;
    // Counted now, so a concurrent close of another handle cannot free the record.
    s.paths[static_cast<size_t>(record)].openCount++;
  }

  int osFlags = O_RDWR;
  if (flags != 0) {
    osFlags = (flags & SM_OPEN_READ_WRITE) ? O_RDWR : (flags & SM_OPEN_WRITE) ? O_WRONLY : O_RDONLY;
    if (flags & SM_OPEN_APPEND) osFlags |= O_APPEND;
    if (flags & SM_OPEN_CREATE) osFlags |= O_CREAT;
    if (flags & SM_OPEN_EXCLUSIVE) osFlags |= O_EXCL;
    if (flags & SM_OPEN_TRUNCATE) osFlags |= O_TRUNC;
  }
  mode_t mode = ((permissions & 0x100) ? S_IRUSR : 0) | ((permissions & 0xC0) ? S_IWUSR : 0);
  int fd = open(path, osFlags | O_CLOEXEC, mode);
  int error = errno;

  Lock lock(s.mutex);
  Handle& h = s.handles[static_cast<size_t>(number)];
  if (fd < 0) {
    h = Handle();
    PathRecord& r = s.paths[static_cast<size_t>(record)];
    if (--r.openCount <= 0) r = PathRecord();  // frees a record this call took
    *handle = -1;
    return sm_map_error(error);
  }
  h.fd = fd;
  h.pathRecord = record;
  h.state = HandleState::Open;
  *handle = number;
  return SM_OK;
}

sm_result sm_file_close(int handle) {
  sm_init();
  if (handle < 0 || handle >= SM_MAX_HANDLES) return SM_E_BAD_HANDLE;
  {
    Lock lock(state().mutex);
    const Handle& h = state().handles[static_cast<size_t>(handle)];
    if (h.state == HandleState::Free) return SM_OK;
    if (h.state != HandleState::Open || h.pathRecord < 0) return SM_E_BAD_HANDLE;
  }
  return closeHandle(handle);
}

sm_result sm_file_read(int64_t* count, int handle, void* buffer, uint32_t length) {
  sm_init();
  if (!count || !buffer) return SM_E_ARGUMENT;
  int fd;
  if (sm_result result = usableHandle(handle, fd)) return result;
  ssize_t moved = read(fd, buffer, length);
  *count = moved;
  return moved < 0 ? sm_map_error(errno) : SM_OK;
}

sm_result sm_file_write(int64_t* count, int handle, const void* buffer, uint32_t length) {
  sm_init();
  if (!count || !buffer) return SM_E_ARGUMENT;
  int fd;
  if (sm_result result = usableHandle(handle, fd)) return result;
  ssize_t moved = write(fd, buffer, length);
  *count = moved;
  return moved < 0 ? sm_map_error(errno) : SM_OK;
}

sm_result sm_file_seek(int64_t* position, int handle, int64_t offset, int origin) {
  sm_init();
  if (!position) return SM_E_ARGUMENT;
  int fd;
  if (sm_result result = usableHandle(handle, fd)) return result;
  int whence = origin == SM_SEEK_CUR ? SEEK_CUR : origin == SM_SEEK_END ? SEEK_END : SEEK_SET;
  off_t moved = lseek(fd, static_cast<off_t>(offset), whence);
  *position = moved;
  return moved < 0 ? sm_map_error(errno) : SM_OK;
}

sm_result sm_get_file_size(int64_t* size, const char* path) {
  sm_init();
  if (!size || !path || std::strlen(path) > 254) return SM_E_ARGUMENT;
  struct stat status {};
  bool missing;
  if (sm_result result = pathStatus(path, status, missing)) return result;
  if (missing) return SM_E_SIZE_NO_PATH;
  *size = status.st_size;
  return SM_OK;
}

sm_result sm_get_path_type(const char* path, int* type) {
  sm_init();
  if (!path || !type) return SM_E_ARGUMENT;
  *type = SM_PATH_NONE;
  if (pathTooLong(path)) return SM_E_ARGUMENT;
  struct stat status {};
  bool missing;
  if (sm_result result = pathStatus(path, status, missing)) return result;
  if (missing) return SM_OK;
  if (S_ISREG(status.st_mode))
    *type = SM_PATH_FILE;
  else if (S_ISDIR(status.st_mode))
    *type = SM_PATH_FOLDER;
  else if (S_ISFIFO(status.st_mode))
    *type = SM_PATH_PIPE;
  return SM_OK;
}

sm_result sm_mkdir(const char* path, int) {
  sm_init();
  if (!path || pathTooLong(path)) return SM_E_ARGUMENT;
  return mkdir(path, 0700) == 0 ? SM_OK : sm_map_error(errno);
}

sm_result sm_remove(const char* path) {
  sm_init();
  if (!path || pathTooLong(path)) return SM_E_ARGUMENT;
  struct stat status {};
  if (lstat(path, &status) != 0) return sm_map_error(errno);
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return SM_E_FAILED;
  if (int error = sentrava::platform::removeTree(path)) return sm_map_error(error);
  Lock lock(state().mutex);
  for (PathRecord& record : state().paths)
    if (record.inUse && record.path == path) record.removed = true;
  return SM_OK;
}

sm_result sm_rename(const char* oldPath, const char* newPath) {
  sm_init();
  if (!oldPath || !newPath || pathTooLong(oldPath) || pathTooLong(newPath)) return SM_E_ARGUMENT;
  return rename(oldPath, newPath) == 0 ? SM_OK : sm_map_error(errno);
}

sm_result sm_truncate(const char* path, int64_t size) {
  sm_init();
  if (!path || pathTooLong(path)) return SM_E_ARGUMENT;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return sm_map_error(errno);
  int error = ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  int closeError = close(fd) == 0 ? 0 : errno;
  return sm_map_error(error ? error : closeError);
}
