// The XML helpers on arbitrary documents: every element is looked up by qualified name, its
// attributes and text read, and every attribute value read as an xs:duration.
#include <cstddef>
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "parsers/XmlDocument.h"
#include "parsers/XmlLookup.h"
#include "parsers/XsDuration.h"

using namespace orbel::abr;

namespace {

void visit(const XmlNodeRef& node, int depth) {
  if (node.isNull() || depth > 64) return;
  const QualifiedName q = splitQualifiedName(node.name());
  const std::string_view uri = namespaceUriOf(node, q.prefix, true);
  findQualified(node, q.localName.view(), uri, true);
  findQualified(node, "Period", "urn:mpeg:dash:schema:mpd:2011", true);
  nextSiblingQualified(node, q.localName.view(), uri, false);
  findQualifiedAttribute(node, "id", "", false);
  nodeText(node);
  parentNode(node);
  for (pugi::xml_attribute a : pugi::xml_node(node.node()).attributes()) {
    const XmlNodeRef ref = findAttribute(node, a.name());
    xsDurationToUnits(ref.value(), 1000);
    const QualifiedName aq = splitQualifiedName(a.name());
    findQualifiedAttribute(node, aq.localName.view(), namespaceUriOf(node, aq.prefix, false), true);
  }
  for (pugi::xml_node child : pugi::xml_node(node.node()).children()) {
    visit(XmlNodeRef::ofNode(child.internal_object()), depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XmlDocument doc;
  if (doc.load(data, size)) visit(doc.root(), 0);
  return 0;
}
