#pragma once
// Whole-file helpers, version banners, the user name, the library's own folder and
// loading a library beside it, and the user's data paths.

#include <cstdint>
#include <filesystem>
#include <list>
#include <string>

uint64_t getFileSize(const char* path);         // 0 when it cannot be opened
uint32_t getFileSize(const std::string& path);  // the low 32 bits
// The file's size with its bytes in `buffer`; 0 when it cannot be read whole (missing,
// 4 GiB or more, larger than `capacity`, or a read fails).
uint64_t readWholeFile(const char* path, void* buffer, uint64_t capacity);
// 0 written whole; 1 the disk is full; 2 any other failure.
int writeWholeFile(const char* path, const void* buffer, uint64_t length);
// Appends the "@(#)" banners found in the file (without the marker), sorted; 0 or errno.
int readVersionBanners(const char* path, std::list<std::string>& banners);

std::string getUserName();
// The folder of the loaded file that holds the common library, without a final separator;
// empty when unknown.
std::string getModuleDirectory();
// Loads lib<name>.so from the module folder; null when the folder is unknown or the load
// fails.
void* loadSiblingLibrary(const std::string& name);
void* getProcAddress(void* module, const std::string& name);

// The per-user data root: the parent of the local application data folder, then
// "LocalLow", the maker and the product. Cached; recomputed when the folder has gone. Not
// created here.
std::string getUserDataRoot();
// The program folder (with its final separator) joined with `fileName`.
std::string getBundleFilePath(const std::string& fileName);
std::filesystem::path makeWidePath(const std::string& text);
