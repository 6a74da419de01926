#include "parsers/ManifestFactory.h"

namespace orbel::abr {

ManifestFactory& ManifestFactory::instance() {
  static ManifestFactory factory;
  return factory;
}

void ManifestFactory::registerByMimeType(const std::string& mimeType, int32_t rank,
                                         ManifestCreator creator) {
  mime_[mimeType] = Entry{creator, rank};
}

void ManifestFactory::registerByExtension(const std::string& extension, int32_t rank,
                                          ManifestCreator creator) {
  extension_[extension] = Entry{creator, rank};
}

const ManifestFactory::Entry* ManifestFactory::findByMimeType(const std::string& mimeType) const {
  const auto it = mime_.find(mimeType);
  return it == mime_.end() ? nullptr : &it->second;
}

const ManifestFactory::Entry* ManifestFactory::findByExtension(const std::string& extension) const {
  const auto it = extension_.find(extension);
  return it == extension_.end() ? nullptr : &it->second;
}

}  // namespace orbel::abr
