// File access over the storage manager.

#include "csm/FileAccess.h"

#include "common/StorageManager.h"

namespace {
constexpr uint32_t kPermissions = 511;
}

int csm_file_result(uint32_t code) {
  switch (code) {
    case SM_OK: return 0;
    case SM_E_NO_SPACE: return 2;
    case SM_E_ACCESS: return 3;
    case SM_E_NO_ENTRY:
    case SM_E_SIZE_NO_PATH:  // the size query's own word for a missing path
      return 4;
    default: return 1;
  }
}

int csm_file_open(int* handle, const char* path, int mode) {
  if (!handle) return 1;
  *handle = -1;
  if (!path) return 1;
  uint32_t flags;
  switch (mode) {
    case CSM_FILE_APPEND: flags = SM_OPEN_READ_WRITE | SM_OPEN_APPEND | SM_OPEN_CREATE; break;
    case CSM_FILE_TRUNCATE: flags = SM_OPEN_READ_WRITE | SM_OPEN_CREATE | SM_OPEN_TRUNCATE; break;
    case CSM_FILE_READ: flags = SM_OPEN_READ; break;
    default: flags = SM_OPEN_READ_WRITE | SM_OPEN_CREATE; break;
  }
  int opened = -1;
  int result = csm_file_result(sm_file_open(&opened, path, flags, kPermissions));
  if (result == 0) *handle = opened;
  return result;
}

int csm_file_close(int handle) { return handle == -1 ? 0 : csm_file_result(sm_file_close(handle)); }

int csm_file_read(int handle, void* buffer, size_t length, size_t* count) {
  if (count) *count = 0;
  int64_t read = 0;
  int result = csm_file_result(sm_file_read(&read, handle, buffer, static_cast<uint32_t>(length)));
  if (result != 0) {
    sm_file_close(handle);
    return result;
  }
  if (count) *count = static_cast<size_t>(read);
  return 0;
}

int csm_file_write(int handle, const void* data, size_t length) {
  int64_t written = 0;
  int result =
      csm_file_result(sm_file_write(&written, handle, data, static_cast<uint32_t>(length)));
  if (result == 0 && static_cast<size_t>(written) != length) result = 1;
  if (result != 0) sm_file_close(handle);
  return result;
}

int csm_file_seek(int handle, uint64_t offset) {
  int64_t position = 0;
  return csm_file_result(
      sm_file_seek(&position, handle, static_cast<int64_t>(offset), SM_SEEK_SET));
}

int csm_file_size(const char* path, uint64_t* size) {
  if (size) *size = 0;
  int64_t value = 0;
  int result = csm_file_result(sm_get_file_size(&value, path));
  if (result == 0 && size) *size = static_cast<uint64_t>(value);
  return result;
}

int csm_file_exists(const char* path) {
  int type = SM_PATH_NONE;
  if (sm_get_path_type(path, &type) != SM_OK) return 0;
  return type == SM_PATH_FILE || type == SM_PATH_FOLDER ? 1 : 0;
}

bool csm_file_is_open(int handle) { return handle != -1; }
int csm_make_dir(const char* path) { return csm_file_result(sm_mkdir(path, kPermissions)); }
int csm_remove(const char* path) { return csm_file_result(sm_remove(path)); }
int csm_rename(const char* old_path, const char* new_path) {
  return csm_file_result(sm_rename(old_path, new_path));
}
int csm_file_truncate(const char* path, uint64_t size) {
  return csm_file_result(sm_truncate(path, static_cast<int64_t>(size)));
}

int csm_file_result_code(int result) {
  switch (result) {
    case 0: return 0;
    case 2: return 106;
    case 3: return 107;
    case 4: return 114;
    default: return 113;
  }
}
