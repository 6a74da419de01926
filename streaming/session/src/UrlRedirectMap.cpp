#include "session/UrlRedirectMap.h"

#include "common/Uri.h"
#include "parsers/UrlHelpers.h"

namespace orbel::abr {

bool isAbsoluteUrl(const std::string& url) { return util::letterSchemeLength(url) > 0; }

int32_t UrlRedirectMap::rewrite(const std::string& in, std::string& out) {
  out = in;
  return 1;
}

void UrlRedirectMap::finalize(const std::string& in, std::string& out) { out = in; }

void UrlRedirectMap::clear() { entries_.clear(); }

void UrlRedirectMap::set(const std::string& key, const std::string& value) {
  if (value.empty()) {
    entries_.erase(key);
  } else {
    entries_[key] = value;
  }
}

std::string UrlRedirectMap::resolve(const std::string& itemUrl, const std::string& baseUrl,
                                    const std::string& relativeUrl, bool remember) {
  std::string result = itemUrl;
  if (!baseUrl.empty() && !relativeUrl.empty() && isAbsoluteUrl(baseUrl) &&
      !isAbsoluteUrl(relativeUrl)) {
    const auto hit = entries_.find(baseUrl);
    const std::string& base = hit != entries_.end() ? hit->second : baseUrl;
    result = getUrlBase(base) + relativeUrl;
    if (hit != entries_.end() && remember) set(itemUrl, result);
  }
  const auto again = entries_.find(result);
  if (again != entries_.end()) result = again->second;
  return result;
}

}  // namespace orbel::abr
