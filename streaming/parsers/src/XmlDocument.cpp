#include "parsers/XmlDocument.h"

#include <pugixml.hpp>

namespace orbel::abr {

XmlDocument::XmlDocument() : document_(std::make_unique<pugi::xml_document>()) {}

XmlDocument::~XmlDocument() = default;

bool XmlDocument::load(const void* bytes, size_t length) {
  document_->reset();
  if (bytes == nullptr) return false;
  const pugi::xml_parse_result result =
      document_->load_buffer(bytes, length, pugi::parse_default, pugi::encoding_auto);
  if (result) return true;
  document_->reset();  // nothing of a document that failed to parse is used
  return false;
}

XmlNodeRef XmlDocument::root() const {
  pugi::xml_node element = document_->document_element();
  return XmlNodeRef::ofNode(element.internal_object());
}

std::string_view XmlNodeRef::name() const {
  if (attribute_ != nullptr) return pugi::xml_attribute(attribute_).name();
  if (node_ != nullptr) return pugi::xml_node(node_).name();
  return {};
}

std::string_view XmlNodeRef::value() const {
  if (attribute_ != nullptr) return pugi::xml_attribute(attribute_).value();
  return {};
}

}  // namespace orbel::abr
