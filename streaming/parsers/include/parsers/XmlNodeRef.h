#pragma once
// A reference to one node or one attribute of an XmlDocument, or to nothing. It lives as long
// as the document's content: reloading or destroying the document ends it.

#include <string_view>

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace orbel::abr {

class XmlNodeRef {
 public:
  XmlNodeRef() = default;
  static XmlNodeRef ofNode(pugi::xml_node_struct* node) { return XmlNodeRef(node, nullptr); }
  static XmlNodeRef ofAttribute(pugi::xml_attribute_struct* attribute) {
    return XmlNodeRef(nullptr, attribute);
  }

  bool isNull() const { return node_ == nullptr && attribute_ == nullptr; }
  explicit operator bool() const { return !isNull(); }
  void assign(const XmlNodeRef& other) { *this = other; }

  // The element's or attribute's name; empty for nothing and for unnamed nodes.
  std::string_view name() const;
  // An attribute's value; empty for an element or nothing.
  std::string_view value() const;

  pugi::xml_node_struct* node() const { return node_; }
  pugi::xml_attribute_struct* attribute() const { return attribute_; }

 private:
  XmlNodeRef(pugi::xml_node_struct* node, pugi::xml_attribute_struct* attribute)
      : node_(node), attribute_(attribute) {}

  pugi::xml_node_struct* node_ = nullptr;
  pugi::xml_attribute_struct* attribute_ = nullptr;
};

}  // namespace orbel::abr
