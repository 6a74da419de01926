#pragma once
// The storage manager: a registry of named resource paths (the program folder, the user's
// folders) and a file API over numbered handles, with flat functions and 32-bit result
// codes. Nothing here throws.

#include <cstdint>

using sm_result = uint32_t;

inline constexpr sm_result SM_OK = 0;
inline constexpr sm_result SM_E_FAILED = 0xF0000000;  // not found, other OS error, handle removed
inline constexpr sm_result SM_E_BAD_HANDLE = 0xF0000001;  // bad kind or handle number
inline constexpr sm_result SM_E_NO_SPACE = 0xF0000002;
inline constexpr sm_result SM_E_ACCESS = 0xF0000003;    // denied, exists, folder not empty
inline constexpr sm_result SM_E_TOO_MANY = 0xF0000005;  // open files or a table full
inline constexpr sm_result SM_E_ARGUMENT = 0xF0000007;  // missing pointer, long path, small buffer
inline constexpr sm_result SM_E_NO_ENTRY = 0xF0000008;  // no such file, bad descriptor
inline constexpr sm_result SM_E_SIZE_NO_PATH = 0xD0000008;  // sm_get_file_size: path missing

// Registered resource names (all of kind 2).
inline constexpr const char* SM_RESOURCE_NAME_UNIQUE_ID_PATH = "SM_RESOURCE_NAME_UNIQUE_ID_PATH";
inline constexpr const char* SM_RESOURCE_NAME_BUNDLE_BASE_PATH =
    "SM_RESOURCE_NAME_BUNDLE_BASE_PATH";
inline constexpr const char* SM_RESOURCE_NAME_DOCUMENT_PATH = "SM_RESOURCE_NAME_DOCUMENT_PATH";
inline constexpr const char* SM_RESOURCE_NAME_PRIVATE_PATH = "SM_RESOURCE_NAME_PRIVATE_PATH";
inline constexpr const char* SM_RESOURCE_NAME_ROOT_PATH = "SM_RESOURCE_NAME_ROOT_PATH";
inline constexpr int SM_RESOURCE_KIND_PATH = 2;

// Open flags of sm_file_open.
inline constexpr uint32_t SM_OPEN_READ = 0x1;
inline constexpr uint32_t SM_OPEN_WRITE = 0x2;
inline constexpr uint32_t SM_OPEN_READ_WRITE = 0x4;
inline constexpr uint32_t SM_OPEN_APPEND = 0x10;
inline constexpr uint32_t SM_OPEN_CREATE = 0x20;
inline constexpr uint32_t SM_OPEN_EXCLUSIVE = 0x40;
inline constexpr uint32_t SM_OPEN_TRUNCATE = 0x200;

// Seek origins of sm_file_seek (any other value counts from the start).
inline constexpr int SM_SEEK_SET = 1;
inline constexpr int SM_SEEK_CUR = 2;
inline constexpr int SM_SEEK_END = 3;

// Path types of sm_get_path_type.
inline constexpr int SM_PATH_NONE = 0;
inline constexpr int SM_PATH_FILE = 1;
inline constexpr int SM_PATH_FOLDER = 2;
inline constexpr int SM_PATH_PIPE = 5;

inline constexpr int SM_MAX_HANDLES = 64;
inline constexpr int SM_MAX_PATH = 255;  // paths must be shorter

sm_result sm_init();
sm_result sm_register_resource(const char* value, const char* name);
// size: in, the buffer's size; out, the value's length without the terminator.
sm_result sm_get_resource_path(int kind, const char* name, char* buffer, uint32_t* size);
sm_result sm_get_version(char* buffer, uint32_t* size);

// permissions: bit 0x100 gives the owner read permission, bits 0xC0 write permission.
sm_result sm_file_open(int* handle, const char* path, uint32_t flags, uint32_t permissions);
sm_result sm_file_close(int handle);
sm_result sm_file_read(int64_t* count, int handle, void* buffer, uint32_t length);
sm_result sm_file_write(int64_t* count, int handle, const void* buffer, uint32_t length);
sm_result sm_file_seek(int64_t* position, int handle, int64_t offset, int origin);
sm_result sm_get_file_size(int64_t* size, const char* path);
sm_result sm_get_path_type(const char* path, int* type);
sm_result sm_mkdir(const char* path, int mode);
// Deletes a file, or a folder with everything in it. Symbolic links are removed, never
// followed. Handles still open on the removed path fail at their next use.
sm_result sm_remove(const char* path);
sm_result sm_rename(const char* oldPath, const char* newPath);
sm_result sm_truncate(const char* path, int64_t size);

// Maps an errno value to a result code by meaning.
sm_result sm_map_error(int error);
