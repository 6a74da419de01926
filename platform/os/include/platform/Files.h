#pragma once
// File helpers over POSIX calls. Results are errno values (0 for success); nothing throws.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace sentrava::platform {

// Creates `path` and its missing parents with `mode` (subject to the umask).
int createFolders(const std::string& path, mode_t mode = 0700);

// Deletes a file, or a folder with everything in it, depth first. Symbolic links are
// removed as links, never followed, so a link inside the tree cannot lead the delete out
// of it. Stops at the first failure and returns its errno.
int removeTree(const std::string& path);

// Writes `length` bytes to `path` through a temporary file in the same folder that is
// synced and renamed over the target, so readers see the old or the new content whole.
// New files get `mode`; an existing file keeps its mode.
int replaceFileContents(const std::string& path, const void* data, size_t length,
                        mode_t mode = 0600);

// write() until every byte is written or an error other than EINTR occurs.
int writeAll(int fd, const void* data, size_t length);

// read() until `length` bytes are read, the end is reached or an error other than EINTR
// occurs; a single read may deliver less than asked. `done` receives the bytes read.
int readAll(int fd, void* data, size_t length, size_t& done);

}  // namespace sentrava::platform
