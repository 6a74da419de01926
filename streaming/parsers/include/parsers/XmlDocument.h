#pragma once
// One parsed XML document (pugixml underneath): loaded from downloaded bytes with automatic
// encoding detection and the default parse options; a load replaces the content.

#include <cstddef>
#include <memory>

#include "parsers/XmlNodeRef.h"

namespace pugi {
class xml_document;
}

namespace orbel::abr {

class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // True when the bytes parsed without error. A null buffer with a length is refused.
  bool load(const void* bytes, size_t length);
  // The document element (the root element), or nothing.
  XmlNodeRef root() const;

 private:
  std::unique_ptr<pugi::xml_document> document_;
};

}  // namespace orbel::abr
