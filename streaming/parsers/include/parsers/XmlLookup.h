#pragma once
// Lookups in an XmlDocument by plain or by namespace-qualified name. pugixml resolves no
// namespaces: a prefix is resolved here by walking the ancestors' xmlns declarations. A
// lookup that finds nothing gives a null reference, and every lookup from one gives nothing.

#include <string>
#include <string_view>

#include "parsers/XmlNodeRef.h"
#include "base/TextSpan.h"

namespace orbel::abr {

// The first attribute whose name equals `name` byte for byte (no namespace handling).
XmlNodeRef findAttribute(const XmlNodeRef& node, std::string_view name);
// With `lowerCase`, the resolved namespace URI is lowered before it is compared.
XmlNodeRef findQualifiedAttribute(const XmlNodeRef& node, std::string_view localName,
                                  std::string_view namespaceUri, bool lowerCase);
XmlNodeRef findQualified(const XmlNodeRef& node, std::string_view localName,
                         std::string_view namespaceUri, bool lowerCase);
// From the node's next sibling on.
XmlNodeRef nextSiblingQualified(const XmlNodeRef& node, std::string_view localName,
                                std::string_view namespaceUri, bool lowerCase);
// The value of the first character-data or CDATA child that has one; empty for nothing.
std::string nodeText(const XmlNodeRef& node);
XmlNodeRef parentNode(const XmlNodeRef& node);
// The namespace URI that `prefix` stands for at `node`, possibly empty; `element` tells an
// element's name (which takes the default namespace) from an attribute's (which does not).
std::string_view namespaceUriOf(const XmlNodeRef& node, TextSpan prefix, bool element);

// The qualified-name split at the first ':'.
struct QualifiedName {
  TextSpan prefix;
  TextSpan localName;
};
QualifiedName splitQualifiedName(std::string_view name);

}  // namespace orbel::abr
