#include "MpdText.h"

#include <charconv>
#include <cmath>

#include <pugixml.hpp>

#include "parsers/dash/BaseUrlElement.h"

namespace orbel::abr::mpd {

namespace {
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  return text;
}
}  // namespace

uint64_t toUnsigned(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = addSat(mulSat(value, 10), static_cast<uint64_t>(c - '0'));
  }
  return value;
}

int32_t toSigned32(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > (int64_t{1} << 31)) value = int64_t{1} << 31;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

uint64_t toUnsignedFromDouble(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || !(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return ~uint64_t{0};
  return static_cast<uint64_t>(value);
}

bool toBoolean(std::string_view text) {
  text = trimmed(text);
  return text == "true" || text == "1";
}

void readAttributes(const XmlNodeRef& element, const std::string_view* names, size_t count,
                    std::optional<std::string_view>* out) {
  const pugi::xml_node node(element.node());
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    for (size_t k = 0; k < count; ++k) {
      const std::string_view wanted = names[k];
      size_t i = 0;
      while (i < wanted.size() && name[i] == wanted[i] && name[i] != '\0') ++i;
      if (i == wanted.size() && name[i] == '\0') {
        if (!out[k]) out[k] = std::string_view(a.value());
        break;
      }
    }
  }
}

std::vector<MpdChild> mpdChildren(const XmlNodeRef& element) {
  std::vector<MpdChild> out;
  const pugi::xml_node parent(element.node());
  if (!parent) return out;
  // One cached prefix: the one the children use (nearly always the same for all).
  std::string_view cachedPrefix;
  std::string_view cachedUri;
  bool cached = false;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const QualifiedName q = splitQualifiedName(c.name());
    bool declares = false;
    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
      const char* n = a.name();
      if (n[0] == 'x' && n[1] == 'm' && n[2] == 'l' && n[3] == 'n' && n[4] == 's' &&
          (n[5] == '\0' || n[5] == ':')) {
        declares = true;
        break;
      }
    }
    const XmlNodeRef ref = XmlNodeRef::ofNode(c.internal_object());
    std::string_view uri;
    if (declares) {
      uri = namespaceUriOf(ref, q.prefix, true);
    } else if (cached && q.prefix.view() == cachedPrefix) {
      uri = cachedUri;
    } else {
      // Without declarations of its own, a child is in its parent's scope.
      uri = namespaceUriOf(element, q.prefix, true);
      cachedPrefix = q.prefix.view(), cachedUri = uri, cached = true;
    }
    if (uri == kMpdNamespace) out.push_back({q.localName.view(), ref});
  }
  return out;
}

XmlNodeRef firstNamed(const std::vector<MpdChild>& children, std::string_view localName) {
  for (const MpdChild& c : children) {
    if (c.localName == localName) return c.node;
  }
  return {};
}

XmlNodeRef child(const XmlNodeRef& element, std::string_view localName) {
  return findQualified(element, localName, kMpdNamespace, false);
}

XmlNodeRef nextSibling(const XmlNodeRef& element, std::string_view localName) {
  return nextSiblingQualified(element, localName, kMpdNamespace, false);
}

}  // namespace orbel::abr::mpd
