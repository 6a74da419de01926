#pragma once
// The process-wide registry of manifest creators, filed under MIME types and under file
// extensions, each with a rank. Filled by one explicit call from the plug-in's
// initialisation; nothing orders entries by rank, and keys match exactly (byte-wise,
// case-sensitive).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace orbel::abr {

class Manifest;

// (manifest kind, base URL, file name, int, int16) -> a new manifest owned by the caller, or
// null when memory runs out. The kind is accepted and ignored.
using ManifestCreator = Manifest* (*)(int32_t kind, const std::string& baseUrl,
                                      const std::string& fileName, int32_t value,
                                      int16_t shortValue);

class ManifestFactory {
 public:
  struct Entry {
    ManifestCreator creator = nullptr;
    int32_t rank = 0;
  };

  // Made on first use (a function-local static) with two empty registries.
  static ManifestFactory& instance();

  // Insert or overwrite both fields.
  void registerByMimeType(const std::string& mimeType, int32_t rank, ManifestCreator creator);
  void registerByExtension(const std::string& extension, int32_t rank, ManifestCreator creator);

  // The entry under a key, or null.
  const Entry* findByMimeType(const std::string& mimeType) const;
  const Entry* findByExtension(const std::string& extension) const;
  const std::map<std::string, Entry>& mimeTypes() const { return mime_; }
  const std::map<std::string, Entry>& extensions() const { return extension_; }

 private:
  ManifestFactory() = default;

  std::map<std::string, Entry> extension_;
  std::map<std::string, Entry> mime_;
};

}  // namespace orbel::abr
