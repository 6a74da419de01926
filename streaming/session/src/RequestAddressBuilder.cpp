#include "session/RequestAddressBuilder.h"

#include "session/HttpRequest.h"

namespace orbel::abr {

std::unique_ptr<UrlRedirectMap> makeAddressStrategy(int32_t) {
  return std::make_unique<UrlRedirectMap>();
}

void RequestAddressBuilder::setStrategy(int32_t kind) { strategy_ = makeAddressStrategy(kind); }

int32_t RequestAddressBuilder::prepare(const SegmentLocation& location,
                                       const std::string& extraAddress, bool remember,
                                       RequestDescription& out) {
  out.builtAddress.clear();
  out.currentAddress.clear();
  out.derivedText.clear();
  out.parameters = location.parameters;
  if (!strategy_) return static_cast<int32_t>(PrepareResult::kNotReady);
  int32_t r = strategy_->rewrite(location.url, out.builtAddress);
  if (r != 1) return r;
  std::string base;
  if (!extraAddress.empty()) {
    r = strategy_->rewrite(extraAddress, base);
    if (r != 1) return r;
  }
  // The location's second text is its address as the manifest wrote it, when it has one.
  const std::string& written = location.second.empty() ? location.url : location.second;
  out.currentAddress = strategy_->resolve(out.builtAddress, base, written, remember);
  strategy_->finalize(out.currentAddress, out.derivedText);
  return r;
}

bool RequestAddressBuilder::redirect(RequestDescription& description, const std::string& location) {
  description.redirectCount += 1;
  if (description.redirectCount >= maxRedirects_) {
    reset(description.builtAddress, 307);
    return false;
  }
  const std::string& current = description.currentAddress;
  std::string next;
  if (location.find("://") != std::string::npos) {
    // A server on the way must not send the session to a local scheme (file:// and the
    // like): only the web's schemes are followed; anything else fails as too many redirects.
    if (!isWebUrl(location)) return false;
    next = location;
  } else if (!location.empty() && location[0] == '/') {
    const size_t scheme = current.find("://");
    const size_t slash = current.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    next = current.substr(0, slash) + location;
  } else {
    const size_t last = current.rfind('/');
    next = (last == std::string::npos ? std::string() : current.substr(0, last + 1)) + location;
  }
  description.currentAddress = next;
  if (strategy_) strategy_->finalize(description.currentAddress, description.derivedText);
  return true;
}

void RequestAddressBuilder::fail(const RequestDescription& description) {
  reset(description.builtAddress, 500);
}

void RequestAddressBuilder::remember(const std::string& requested, const std::string& redirected) {
  if (strategy_) strategy_->set(requested, redirected);
}

void RequestAddressBuilder::forget(const std::string& address) {
  if (!strategy_) return;
  std::string built;
  if (strategy_->rewrite(address, built) == 1) strategy_->erase(built);
}

void RequestAddressBuilder::clear() {
  if (strategy_) strategy_->clear();
}

void RequestAddressBuilder::reset(const std::string&, int32_t) { clear(); }

}  // namespace orbel::abr
