#pragma once
// The object behind every transfer session handle (varn::XferSession, XferManager.h): one
// session of one asset. The class is concrete: a plain instance is the default implementation
// of a fresh handle, and every session class derives from it and overrides what it supports.

#include "common/MoxStatus.h"
#include "server/catalogue/Asset.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varn {

using orbel::mox::util::MoxStatus;

class XferSession;
template <class Handle>
struct pimpl;

using ByteVector = std::vector<unsigned char>;
using HeaderItems = std::vector<std::pair<std::string, std::string>>;

// The owner's callbacks, copied by value into a session by its start. Every entry is optional.
// Entry 7 of the record has no user and is left out; no session class reports entry 6 yet,
// which the session lists and the second engine's jobs bind.
struct XferSessionCallbacks {
  // 0: every status report.
  std::function<void(const MoxStatus&)> onStatus;
  // 1: download progress (session, done bytes, total bytes (0: unknown), the library's two
  // further counts: milliseconds of the presentation stored and in all).
  std::function<void(unsigned, uint64_t, uint64_t, unsigned, unsigned)> onProgress;
  // 2: the two texts of a change of the source's resources.
  std::function<void(std::string, std::string)> onTexts;
  // 3: data the library hands over (session, bytes, length).
  std::function<int(unsigned, std::shared_ptr<ByteVector>, unsigned)> onData;
  // 4: the value that the library's event 27 announces.
  std::function<void(int64_t)> onValue;
  // 5: the items of a content response.
  std::function<int(std::shared_ptr<HeaderItems>)> onHeaders;
  // 6: a text of the session.
  std::function<void(const std::string&)> onText;
  // 8: a buffer (session, bytes, length).
  std::function<void(unsigned, const uint8_t*, unsigned)> onBuffer;
};

// What a query session collects: key 1 the (name, value) items of kind 0, key 2 those of
// kind 2; and one entry per variant.
using QueryResultMap = std::map<int, HeaderItems>;
struct QueryResultEntry {
  int identifier = 0;
  int first = 0;
  int second = 0;
  bool operator==(const QueryResultEntry&) const = default;
};
using QueryResultList = std::vector<QueryResultEntry>;

template <>
struct pimpl<XferSession> {
  class implementation {
   public:
    // The default implementation: no asset, empty texts.
    implementation() = default;
    implementation(Asset asset, uint32_t sessionNumber, std::string text);
    virtual ~implementation() = default;
    implementation(const implementation&) = delete;
    implementation& operator=(const implementation&) = delete;

    // Base behaviour: (0, 12, 0) for start, stop, getStatus and getReadyStatus; (3, 12, 105)
    // for the result reads; disableRetries does nothing (its result is not used).
    virtual MoxStatus start(const XferSessionCallbacks& callbacks);
    virtual MoxStatus stop();
    virtual MoxStatus getStatus();
    virtual MoxStatus getResultMap(std::shared_ptr<QueryResultMap>& out);
    virtual MoxStatus getResultList(std::shared_ptr<QueryResultList>& out);
    virtual bool disableRetries();
    virtual MoxStatus getReadyStatus();

    const Asset& asset() const { return asset_; }
    const std::string& text() const { return text_; }
    const std::string& sessionNumberText() const { return sessionNumberText_; }
    const std::string& label() const { return label_; }
    void setLabel(const std::string& label) { label_ = label; }

   protected:
    Asset asset_;
    std::string text_;
    std::string sessionNumberText_;
    std::string label_;
  };
};

using XferSessionImpl = pimpl<XferSession>::implementation;

}  // namespace varn
