#pragma once
// The stream request of an asset: the 29 text fields of its transfer request and a flag word.
// The request text is read by quorvinapi::readRequestUrl (server/api/RequestUrl.h), which
// holds the one key table that the request builder shares; this record adds the flag word,
// the accessors and the numeric reads of the sessions.

#include "server/api/RequestUrl.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace varn {

class StreamRequest {
 public:
  // Field numbers that the sessions read.
  enum Field : size_t {
    kUri = 0,
    kStreamNumber = 1,  // "-1" or empty: absent
    kHfecm = 2,
    kHost = 3,
    kToken = 4,
    kField6 = 6,
    kUrlType = 7,
    kField8 = 8,
    kMode = 9,
    kContentMode = 10,
    kProvider = 11,
    kField12 = 12,
    kAppData = 13,
    kSecondList = 15,
    kFirstList = 16,
    kBitrate = 17,
    kField18 = 18,
  };
  static constexpr size_t kFieldCount = quorvinapi::kStreamRequestFieldCount;

  StreamRequest() = default;

  // Reads a request text. Throws ExceptionXFERComponentCode<132> for a text that does not
  // parse (or whose decoded http form names another server) and orbel::util::UnknownException
  // for a scheme other than "orbelstream" and "http". The request text is never logged.
  static StreamRequest parse(const std::string& text);

  const std::string& field(size_t n) const { return fields_.at(n); }
  void setField(size_t n, const std::string& text) {
    std::string& target = fields_.at(n);
    if (&target != &text) target = text;
  }
  uint32_t flags() const { return flags_; }

  const std::string& uri() const { return fields_[kUri]; }
  const std::string& streamNumber() const { return fields_[kStreamNumber]; }
  const std::string& hfecm() const { return fields_[kHfecm]; }
  const std::string& host() const { return fields_[kHost]; }
  const std::string& urlType() const { return fields_[kUrlType]; }
  const std::string& mode() const { return fields_[kMode]; }
  const std::string& contentMode() const { return fields_[kContentMode]; }
  const std::string& appData() const { return fields_[kAppData]; }
  const std::string& secondList() const { return fields_[kSecondList]; }
  const std::string& firstList() const { return fields_[kFirstList]; }
  const std::string& bitrate() const { return fields_[kBitrate]; }

 private:
  quorvinapi::StreamRequestFields fields_;
  uint32_t flags_ = 0;
};

// Numeric reads of request fields; a text that is not the whole number throws
// MoxStatusExceptionWrapper with (3, 12, 105) in both words.
uint32_t requestUnsigned(const std::string& text);
uint64_t requestUnsigned64(const std::string& text);
int32_t requestSigned(const std::string& text);

}  // namespace varn
