#include "common/FileUtil.h"

#include "common/ConfigNames.h"
#include "common/StorageManager.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/UserInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A descriptor closed on scope exit.
struct Fd {
  int fd;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

uint64_t openedSize(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

std::mutex rootMutex;  // the channels of the ipc library ask from several threads at once
std::string cachedRoot;

}  // namespace

uint64_t getFileSize(const char* path) {
  Fd file(open(path, O_RDONLY | O_CLOEXEC));
  return file.fd < 0 ? 0 : openedSize(file.fd);
}

uint32_t getFileSize(const std::string& path) {
  return static_cast<uint32_t>(getFileSize(path.c_str()) & 0xFFFFFFFFu);
}

uint64_t readWholeFile(const char* path, void* buffer, uint64_t capacity) {
  Fd file(open(path, O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return 0;
  uint64_t size = openedSize(file.fd);
  if (size == 0 || size >= (uint64_t{1} << 32) || size > capacity) return 0;
  size_t done = 0;
  if (sentrava::platform::readAll(file.fd, buffer, size, done) != 0 || done != size) return 0;
  return size;
}

int writeWholeFile(const char* path, const void* buffer, uint64_t length) {
  Fd file(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.fd < 0) return errno == ENOSPC ? 1 : 2;
  int error = sentrava::platform::writeAll(file.fd, buffer, length);
  return error == 0 ? 0 : error == ENOSPC ? 1 : 2;
}

int readVersionBanners(const char* path, std::list<std::string>& banners) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return errno;
  static constexpr char kMarker[] = "@(#)";
  static constexpr size_t kLongest = 512;
  enum class Scan { Matching, Collecting, Skipping } scan = Scan::Matching;
  size_t matched = 0;
  std::string text;
  std::vector<std::string> found;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == 0) {
      if (scan == Scan::Collecting && !text.empty()) found.push_back(text);
      scan = Scan::Matching, matched = 0, text.clear();
    } else if (c >= 0x20 && c <= 0x7E) {
      if (scan == Scan::Matching) {
        if (c == kMarker[matched]) {
          if (++matched == 4) scan = Scan::Collecting, text.clear();
        } else {
          matched = c == kMarker[0] ? 1 : 0;
        }
      } else if (scan == Scan::Collecting) {
        text += static_cast<char>(c);
        if (text.size() == kLongest) {
          found.push_back(text + "...");
          scan = Scan::Skipping, text.clear();
        }
      }
    } else {
      scan = Scan::Matching, matched = 0, text.clear();
    }
  }
  std::fclose(file);
  if (scan == Scan::Collecting && !text.empty()) found.push_back(text);
  std::sort(found.begin(), found.end());
  banners.insert(banners.end(), found.begin(), found.end());
  return 0;
}

std::string getUserName() { return sentrava::platform::userName(); }

std::string getModuleDirectory() {
  return sentrava::platform::moduleFolderOf(reinterpret_cast<const void*>(&getModuleDirectory));
}

void* loadSiblingLibrary(const std::string& name) {
  std::string folder = getModuleDirectory();
  if (folder.empty()) return nullptr;
  return sentrava::platform::openLibrary(folder + "/lib" + name + ".so");
}

void* getProcAddress(void* module, const std::string& name) {
  return sentrava::platform::findSymbol(module, name);
}

std::string getUserDataRoot() {
  std::lock_guard lock(rootMutex);
  struct stat status {};
  if (!cachedRoot.empty() && stat(cachedRoot.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    return cachedRoot;
  char buffer[4096];
  uint32_t size = sizeof buffer;
  std::filesystem::path root;
  if (sm_get_resource_path(SM_RESOURCE_KIND_PATH, SM_RESOURCE_NAME_PRIVATE_PATH, buffer, &size) ==
          SM_OK &&
      size > 0)
    root = std::filesystem::path(buffer).parent_path();
  root /= sentrava::names::kLowFolder;
  root /= sentrava::names::kMakerFolder;
  root /= sentrava::names::kProductFolder;
  cachedRoot = root.string();
  return cachedRoot;
}

std::string getBundleFilePath(const std::string& fileName) {
  char buffer[4096];
  uint32_t size = sizeof buffer;
  if (sm_get_resource_path(SM_RESOURCE_KIND_PATH, SM_RESOURCE_NAME_BUNDLE_BASE_PATH, buffer,
                           &size) != SM_OK ||
      size == 0)
    return {};
  return std::string(buffer) + fileName;
}

std::filesystem::path makeWidePath(const std::string& text) { return std::filesystem::path(text); }
