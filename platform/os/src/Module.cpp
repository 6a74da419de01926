#include "platform/Module.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace sentrava::platform {

std::string moduleFolderOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  std::string file;
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    // The executable itself: the loader knows it only by the name it was started with.
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    file.assign(path, static_cast<size_t>(length));
  } else {
    char resolved[PATH_MAX];
    file = realpath(map->l_name, resolved) ? resolved : map->l_name;
  }
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void closeLibrary(void* library) {
  if (library) dlclose(library);
}

void* findSymbol(void* library, const std::string& name) {
  return library ? dlsym(library, name.c_str()) : nullptr;
}

std::string lastLibraryError() {
  const char* error = dlerror();
  return error ? std::string(error) : std::string();
}

}  // namespace sentrava::platform
