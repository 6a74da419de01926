#pragma once
// Thin file access over the storage manager. Results: 0 success, 2 no space, 3 access
// refused or exists, 4 not found, 1 any other failure. A handle of -1 is no file.

#include <cstddef>
#include <cstdint>

enum csm_file_mode {
  CSM_FILE_APPEND = 1,    // read-write, append, create when missing
  CSM_FILE_TRUNCATE = 2,  // read-write, create, truncate
  CSM_FILE_READ = 3,      // read only
  CSM_FILE_UPDATE = 0,    // (any other) read-write, create when missing
};

int csm_file_result(uint32_t storage_code);
int csm_file_open(int* handle, const char* path, int mode);
int csm_file_close(int handle);
int csm_file_read(int handle, void* buffer, size_t length, size_t* count);  // closes on failure
int csm_file_write(int handle, const void* data, size_t length);            // closes on failure
int csm_file_seek(int handle, uint64_t offset);
int csm_file_size(const char* path, uint64_t* size);
int csm_file_exists(const char* path);
bool csm_file_is_open(int handle);
int csm_make_dir(const char* path);
int csm_remove(const char* path);
int csm_rename(const char* old_path, const char* new_path);
int csm_file_truncate(const char* path, uint64_t size);
// The download engine's codes: 0, 106 no space, 107 access, 114 not found, 113 other.
int csm_file_result_code(int result);
