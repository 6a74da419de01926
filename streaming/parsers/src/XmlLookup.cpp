#include "parsers/XmlLookup.h"

#include <pugixml.hpp>

namespace orbel::abr {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// The prefixes fixed by Namespaces in XML; no other is predefined.
std::string_view predefinedUri(TextSpan prefix) {
  if (prefix.equals("xml")) return kXmlNamespace;
  if (prefix.equals("xmlns")) return kXmlnsNamespace;
  return {};
}

pugi::xml_node nodeOf(const XmlNodeRef& ref) { return pugi::xml_node(ref.node()); }

// With `lowerCase`, the URI lowered (ASCII) equals `wanted`; compared in place, no copy.
bool uriMatches(std::string_view uri, std::string_view wanted, bool lowerCase) {
  if (!lowerCase || uri.empty()) return uri == wanted;
  if (uri.size() != wanted.size()) return false;
  for (size_t i = 0; i < uri.size(); ++i) {
    const char c = uri[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != wanted[i]) return false;
  }
  return true;
}

// The element form of the qualified match: the candidate element carries the name.
bool elementMatches(pugi::xml_node candidate, std::string_view localName,
                    std::string_view namespaceUri, bool lowerCase) {
  const QualifiedName q = splitQualifiedName(candidate.name());
  if (!q.localName.equals(localName)) return false;
  const std::string_view uri =
      namespaceUriOf(XmlNodeRef::ofNode(candidate.internal_object()), q.prefix, true);
  return uriMatches(uri, namespaceUri, lowerCase);
}

}  // namespace

QualifiedName splitQualifiedName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {TextSpan(name.substr(0, 0)), TextSpan(name)};
  return {TextSpan(name.substr(0, colon)), TextSpan(name.substr(colon + 1))};
}

XmlNodeRef findAttribute(const XmlNodeRef& node, std::string_view name) {
  for (pugi::xml_attribute a : nodeOf(node).attributes()) {
    // Compared in place: no length of every attribute's name is taken.
    const char* candidate = a.name();
    size_t i = 0;
    while (i < name.size() && candidate[i] == name[i] && candidate[i] != '\0') ++i;
    if (i == name.size() && candidate[i] == '\0') {
      return XmlNodeRef::ofAttribute(a.internal_object());
    }
  }
  return {};
}

XmlNodeRef findQualifiedAttribute(const XmlNodeRef& node, std::string_view localName,
                                  std::string_view namespaceUri, bool lowerCase) {
  for (pugi::xml_attribute a : nodeOf(node).attributes()) {
    const QualifiedName q = splitQualifiedName(a.name());
    if (!q.localName.equals(localName)) continue;
    const std::string_view uri = namespaceUriOf(node, q.prefix, false);
    if (uriMatches(uri, namespaceUri, lowerCase)) {
      return XmlNodeRef::ofAttribute(a.internal_object());
    }
  }
  return {};
}

XmlNodeRef findQualified(const XmlNodeRef& node, std::string_view localName,
                         std::string_view namespaceUri, bool lowerCase) {
  for (pugi::xml_node child : nodeOf(node).children()) {
    if (elementMatches(child, localName, namespaceUri, lowerCase)) {
      return XmlNodeRef::ofNode(child.internal_object());
    }
  }
  return {};
}

XmlNodeRef nextSiblingQualified(const XmlNodeRef& node, std::string_view localName,
                                std::string_view namespaceUri, bool lowerCase) {
  for (pugi::xml_node s = nodeOf(node).next_sibling(); s; s = s.next_sibling()) {
    if (elementMatches(s, localName, namespaceUri, lowerCase)) {
      return XmlNodeRef::ofNode(s.internal_object());
    }
  }
  return {};
}

std::string nodeText(const XmlNodeRef& node) {
  for (pugi::xml_node child : nodeOf(node).children()) {
    const pugi::xml_node_type type = child.type();
    if ((type == pugi::node_pcdata || type == pugi::node_cdata) && *child.value() != '\0') {
      return child.value();
    }
  }
  return {};
}

XmlNodeRef parentNode(const XmlNodeRef& node) {
  return XmlNodeRef::ofNode(nodeOf(node).parent().internal_object());
}

std::string_view namespaceUriOf(const XmlNodeRef& ref, TextSpan prefix, bool element) {
  if (!element && prefix.empty()) return {};
  const std::string_view predefined = predefinedUri(prefix);
  if (!predefined.empty()) return predefined;
  for (pugi::xml_node n = nodeOf(ref); n && n.type() != pugi::node_document; n = n.parent()) {
    for (pugi::xml_attribute a : n.attributes()) {
      const std::string_view name = a.name();
      if (name.substr(0, 5) != "xmlns") continue;
      if (name.size() > 5 && name[5] == ':') {
        if (prefix.equals(name.substr(6))) return a.value();
      } else if (name.size() == 5) {
        if (element && prefix.empty()) return a.value();
      }
    }
  }
  return {};
}

}  // namespace orbel::abr
