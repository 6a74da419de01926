#pragma once
// Files shared between the processes of one user, and their memory mappings.
//
// Named objects live in private folders: real folders (never links) owned by the effective
// user with no access for anybody else. Their files are regular files owned by that user,
// created with mode 0600 and opened without following links, so another user can neither
// pre-create nor redirect them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sentrava::platform {

// Creates `path` and its missing parents, then makes sure the folder itself is private: a
// folder of ours with wider permissions is narrowed to 0700; a link, a non-folder or a
// folder of another user is refused (ENOTDIR, EPERM). Returns 0 or an errno value.
int preparePrivateFolder(const std::string& path);

// True for a usable object name: one non-empty path component of at most 255 bytes, without
// '/' or NUL, and neither "." nor "..".
bool isValidObjectName(const std::string& name);

class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile();
  SharedFile(SharedFile&& other) noexcept;
  SharedFile& operator=(SharedFile&& other) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // Opens `name` inside `folder` for reading and writing. With `create` a missing file is
  // made (mode 0600) and `created` tells whether this call made it. The name must pass
  // isValidObjectName (else EINVAL); a file that is not a regular file of this user is
  // refused (EPERM). Returns 0 or an errno value.
  int open(const std::string& folder, const std::string& name, bool create,
           bool* created = nullptr);
  // Makes `name` inside `folder` as a new file (O_CREAT | O_EXCL, mode 0600) and opens it for
  // reading and writing; EEXIST when anything of that name is there already (a link
  // included). Returns 0 or an errno value.
  int createNew(const std::string& folder, const std::string& name);
  bool isOpen() const { return fd_ >= 0; }
  void close();

  // The current length of the file (0 when it cannot be read).
  uint64_t size() const;
  // Extends the file to at least `length` bytes with zeros; never shrinks it, so the
  // mappings other processes hold stay inside the file.
  int grow(uint64_t length);

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A read-write shared mapping of the first `length` bytes of a file.
class SharedMapping {
 public:
  SharedMapping() = default;
  ~SharedMapping();
  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  // Maps the first `length` bytes; EINVAL when the file is shorter (touching a page past
  // the end of a file would fault). Returns 0 or an errno value.
  int map(const SharedFile& file, uint64_t length);
  void unmap();

  uint8_t* data() const { return data_; }
  uint64_t length() const { return length_; }
  bool isMapped() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  uint64_t length_ = 0;
};

}  // namespace sentrava::platform
