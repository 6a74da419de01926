// An element stand-in for session tests: it records what the session posts and hands out an
// engine of the test's choosing.
#pragma once

#include <mutex>
#include <vector>

#include "tsp/NotificationCodeMap.h"
#include "tsp/TspSession.h"

namespace tsptest {

class RecordingSink : public TspElementSink {
 public:
  struct Posted {
    int32_t status;
    int32_t payload;
  };

  void postTranslated(int32_t status, int32_t payload) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (status != 0 || payload != 0) translated_.push_back({status, payload});
  }
  void postTimedMetadata(const uint8_t* tag, size_t count, int64_t pts) override {
    std::lock_guard<std::mutex> hold(lock_);
    metadataPts_.push_back(pts);
    metadataTags_.emplace_back(tag, tag + count);
  }
  void postStarvation() override {
    std::lock_guard<std::mutex> hold(lock_);
    starvations_++;
  }
  void postCaptionDescriptor() override {
    std::lock_guard<std::mutex> hold(lock_);
    captionDescriptors_++;
  }
  const NotificationCodeMap* codeMap() const override { return withMap_ ? &map_ : nullptr; }
  std::shared_ptr<AbrEngine> engine() override {
    std::lock_guard<std::mutex> hold(lock_);
    return engine_;
  }

  void setEngine(std::shared_ptr<AbrEngine> engine) {
    std::lock_guard<std::mutex> hold(lock_);
    engine_ = std::move(engine);
  }
  void setWithMap(bool withMap) { withMap_ = withMap; }
  std::vector<Posted> translated() const {
    std::lock_guard<std::mutex> hold(lock_);
    return translated_;
  }
  std::vector<int64_t> metadataPts() const {
    std::lock_guard<std::mutex> hold(lock_);
    return metadataPts_;
  }
  std::vector<std::vector<uint8_t>> metadataTags() const {
    std::lock_guard<std::mutex> hold(lock_);
    return metadataTags_;
  }
  int starvations() const {
    std::lock_guard<std::mutex> hold(lock_);
    return starvations_;
  }
  int captionDescriptors() const {
    std::lock_guard<std::mutex> hold(lock_);
    return captionDescriptors_;
  }

 private:
  mutable std::mutex lock_;
  NotificationCodeMap map_;
  bool withMap_ = true;
  std::shared_ptr<AbrEngine> engine_;
  std::vector<Posted> translated_;
  std::vector<int64_t> metadataPts_;
  std::vector<std::vector<uint8_t>> metadataTags_;
  int starvations_ = 0;
  int captionDescriptors_ = 0;
};

}  // namespace tsptest
