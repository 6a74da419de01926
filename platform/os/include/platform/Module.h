#pragma once
// Shared libraries: the folder a library was loaded from, loading and symbol lookup.

#include <string>

namespace sentrava::platform {

// The folder (without a final separator) of the loaded file that holds `address`.
// Empty when the address belongs to no loaded file.
std::string moduleFolderOf(const void* address);

// dlopen with RTLD_NOW | RTLD_LOCAL; null on failure (dlerror() tells why).
void* openLibrary(const std::string& path);

// dlclose of a handle openLibrary gave (null is ignored).
void closeLibrary(void* library);

// dlsym; null when the library has no such symbol.
void* findSymbol(void* library, const std::string& name);

// The text of the last dlopen/dlsym failure of this thread, or empty.
std::string lastLibraryError();

}  // namespace sentrava::platform
