#pragma once
// The actions of the session frame: queue a stop again for the next state, retry the
// address build after a delay, and start the tune download.

#include <cstdint>
#include <memory>
#include <string>

#include "session/RequestDescription.h"
#include "session/SessionAction.h"

namespace orbel::abr {

class ExGracefulStop;
class ItemQueue;
class RateController;
class SessionListener;
struct StreamRecord;
struct TuneLoaderSlot;

class QueueStop : public SessionAction {
 public:
  explicit QueueStop(std::shared_ptr<ExGracefulStop> stop) : stop_(std::move(stop)) {}
  std::string name() const override { return "QueueStop"; }
  void execute(SessionEventQueue& queue) override;
  const std::shared_ptr<ExGracefulStop>& stop() const { return stop_; }

 private:
  std::shared_ptr<ExGracefulStop> stop_;
};

class RetrySetUrl : public SessionAction {
 public:
  explicit RetrySetUrl(int32_t delayMs) : delayMs_(delayMs) {}
  std::string name() const override { return "RetrySetUrl"; }
  void execute(SessionEventQueue& queue) override;
  int32_t delayMs() const { return delayMs_; }

 private:
  int32_t delayMs_;
};

// Until the tuning state comes, the download is recorded in the loader slot (the request
// and the session it is for) and nothing is fetched.
class DownloadForTune : public SessionAction {
 public:
  struct Fields {
    std::shared_ptr<TuneLoaderSlot> loader;
    const void* identity = nullptr;
    void* member = nullptr;
    RequestDescription description;
    StreamRecord* stream = nullptr;
    ItemQueue* itemQueue = nullptr;
    SessionListener* listener = nullptr;
    RateController* rateController = nullptr;
  };
  explicit DownloadForTune(Fields fields) : fields_(std::move(fields)) {}
  std::string name() const override { return "DownloadForTune"; }
  void execute(SessionEventQueue& queue) override;
  const Fields& fields() const { return fields_; }

 private:
  Fields fields_;
};

}  // namespace orbel::abr
