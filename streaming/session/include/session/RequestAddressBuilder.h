#pragma once
// Turns a segment location into the addresses of one request, follows the Location of a
// redirect response, and keeps the session's memory of moved addresses (a UrlRedirectMap,
// the address strategy) until a server error or too many redirects make it forget.

#include <cstdint>
#include <memory>
#include <string>

#include "parsers/SegmentLocation.h"
#include "session/RequestDescription.h"
#include "session/UrlRedirectMap.h"

namespace orbel::abr {

// What prepare() answers besides the strategy's own results.
enum class PrepareResult : int32_t { kNotReady = 0, kUsable = 1, kClearAndRetry = 2 };

// The strategy for a kind (there is one, whatever the kind).
std::unique_ptr<UrlRedirectMap> makeAddressStrategy(int32_t kind);

class RequestAddressBuilder {
 public:
  explicit RequestAddressBuilder(uint32_t maxRedirects) : maxRedirects_(maxRedirects) {}

  void setStrategy(int32_t kind);
  // A strategy with rules of its own in place of the factory's.
  void useStrategy(std::unique_ptr<UrlRedirectMap> strategy) { strategy_ = std::move(strategy); }
  UrlRedirectMap* strategy() { return strategy_.get(); }

  // 0 without a strategy (the texts stay empty), else the strategy's build result (1 =
  // usable).
  int32_t prepare(const SegmentLocation& location, const std::string& extraAddress, bool remember,
                  RequestDescription& out);
  // Follows `location` (the redirect's Location text); false, and the map forgotten, once
  // the redirect count reaches the limit.
  bool redirect(RequestDescription& description, const std::string& location);
  // A server error (any status of 500 and above): the map is forgotten.
  void fail(const RequestDescription& description);
  // `requested` now lives at `redirected` (an empty text forgets it).
  void remember(const std::string& requested, const std::string& redirected);
  void forget(const std::string& address);
  void clear();

  uint32_t maxRedirects() const { return maxRedirects_; }

 private:
  void reset(const std::string& address, int32_t status);

  std::unique_ptr<UrlRedirectMap> strategy_;
  uint32_t maxRedirects_;
};

}  // namespace orbel::abr
