#pragma once
// What the session tests share: assets in memory, a recorder of the owner's callbacks, and the
// double of the streaming library reset for each test.

#include "csmfake/CsmFake.h"
#include "server/catalogue/Asset.h"
#include "server/catalogue/ImportTypes.h"
#include "server/transfer/TransferStatus.h"
#include "server/transfer/XferSessionImpl.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sessiontest {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

// An asset held in memory (no database) with its transfer request.
inline varn::Asset makeAsset(const std::string& importType, const std::string& request,
                             int32_t sourceType = 0) {
  auto record = std::make_shared<varn::AssetRecord>(importType, 7, "asset-7", sourceType);
  record->sourceUri = request;
  return varn::Asset(record);
}

// A content request as the server's builder writes it has no URL type; these carry the
// fields the tests need, in the reader's own keys.
inline std::string request(const std::string& query) {
  return "orbelstream://box.local?uri=http%3A%2F%2Fbox.local%2Flive.m3u8&" + query;
}

// The options of the session wrapper's configuration for a request without a stream number or
// the playlist switch, in their order; `with` adds those of a session class after them.
inline const std::vector<int> kBase = {13, 9, 10, 14, 11, 12, 0, 27, 28, 33, 2, 3, 4};
inline std::vector<int> with(std::vector<int> tail) {
  std::vector<int> order = kBase;
  order.insert(order.end(), tail.begin(), tail.end());
  return order;
}

struct Recorder {
  mutable std::mutex lock;
  std::vector<MoxStatus> statuses;
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::string> data;
  std::vector<int64_t> values;
  std::vector<uint64_t> progress;

  varn::XferSessionCallbacks callbacks() {
    varn::XferSessionCallbacks c;
    c.onStatus = [this](const MoxStatus& s) {
      std::lock_guard hold(lock);
      statuses.push_back(s);
    };
    c.onTexts = [this](std::string a, std::string b) {
      std::lock_guard hold(lock);
      texts.emplace_back(std::move(a), std::move(b));
    };
    c.onData = [this](unsigned, std::shared_ptr<varn::ByteVector> bytes, unsigned length) {
      std::lock_guard hold(lock);
      data.emplace_back(bytes->begin(), bytes->begin() + length);
      return 0;
    };
    c.onValue = [this](int64_t v) {
      std::lock_guard hold(lock);
      values.push_back(v);
    };
    c.onProgress = [this](unsigned, uint64_t done, uint64_t, unsigned, unsigned) {
      std::lock_guard hold(lock);
      progress.push_back(done);
    };
    return c;
  }
  std::vector<MoxStatus> reports() const {
    std::lock_guard hold(lock);
    return statuses;
  }
  size_t reportCount() const {
    std::lock_guard hold(lock);
    return statuses.size();
  }
};

class FakeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().reset(); }
  void TearDown() override { fake().reset(); }
  static csmfake::Fake& fake() { return csmfake::Fake::instance(); }
  static const varn::CsmApi& api() { return csmfake::Fake::instance().api(); }
};

}  // namespace sessiontest
