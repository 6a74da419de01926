#include "FakePlayer.h"

#include "kestrix/KestrixNames.h"
#include "kestrix/PlayerControlLoader.h"

#include <dlfcn.h>

#include <stdexcept>

std::string fakePlayerPath() {
  return PlayerLibraryLoader::libraryPath(kestrixnames::kPlayerLibrary);
}

FakePlayerControl& fakePlayer(const std::string& libraryPath) {
  // The same path the server loads: the process gets one copy of the library.
  void* module = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module)
    throw std::runtime_error(std::string("fake player library not loaded: ") + dlerror());
  auto control = reinterpret_cast<FakePlayerControl* (*)()>(dlsym(module, "fakePlayerControl"));
  if (!control) throw std::runtime_error("not the fake player library");
  return *control();
}
