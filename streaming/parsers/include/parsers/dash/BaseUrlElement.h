#pragma once
// The base of every object of the MPD model that may carry a "BaseURL" child: the document,
// periods, adaptation sets, representations and descriptors.

#include <string>

#include "parsers/XmlNodeRef.h"

namespace orbel::abr {

inline constexpr const char* kMpdNamespace = "urn:mpeg:dash:schema:mpd:2011";
inline constexpr const char* kCencNamespace = "urn:mpeg:cenc:2013";

class BaseUrlElement {
 public:
  BaseUrlElement() = default;
  explicit BaseUrlElement(const XmlNodeRef& node) { readBaseUrl(node); }
  virtual ~BaseUrlElement() = default;
  // The element's base URL resolved against every level above it.
  virtual std::string effectiveBaseUrl() const = 0;

  // The text of the node's first "BaseURL" child in the MPD namespace (empty when that child
  // has no text); left as it was when there is no such child.
  void readBaseUrl(const XmlNodeRef& node);
  const std::string& baseUrl() const { return baseUrl_; }

 protected:
  std::string baseUrl_;
};

}  // namespace orbel::abr
