#pragma once
// A download of an asset to the PC through the streaming library's session manager (engine 1):
// started on a thread of its own, stored below the asset's folder, its progress forwarded, its
// interruptions retried a limited number of times by pausing and resuming the library session,
// its end reported. RemoteDownloadSessionImpl is the same for assets of a set-top box (source
// types 1 and 2), started on the caller's thread.
//
// Every thread that works for the session (event handling, retries) holds the shared State,
// never the session; the destructor waits for them after destroying the library session, so
// no owner callback runs once it has returned.

#include "common/CountdownLatch.h"
#include "server/transfer/PlmXferSession.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace varn {

// action 0: nothing to do; 1: retry after `value` milliseconds; 2: give up.
struct RetryRule {
  int action = 0;
  int value = 0;
  bool counts = false;
  bool operator==(const RetryRule&) const = default;
};
using RetryDecision = RetryRule;

// A setting read as a whole unsigned decimal number; anything else gives the default.
unsigned configuredUnsigned(const char* key, const char* defaultText, unsigned defaultValue);

class DownloadRetryPolicy {
 public:
  // The configured interval (ms) and maximum.
  DownloadRetryPolicy();
  DownloadRetryPolicy(unsigned retryIntervalMs, unsigned maxRetries);

  // Codes 15 and 22 retry after the interval; a status repeating `maxRetries` times in a row
  // gives up (0: never); another status restarts the count; any other severity-3 code gives
  // up at once.
  RetryDecision decide(const MoxStatus& status);
  void resetCount();
  unsigned retryIntervalMs() const { return retryIntervalMs_; }

 private:
  std::mutex lock_;
  std::map<int, RetryRule> rules_;
  unsigned retryIntervalMs_;
  unsigned maxRetries_;
  unsigned retryCount_ = 0;
  MoxStatus lastStatus_;
};

// The name of a download's folder must be one plain name: not absolute, without "/", "\",
// "..", NUL or control codes. Throws (3, 12, 105) otherwise.
void checkStorageName(const std::string& name);

class DownloadSessionImpl : public PlmXferSessionImpl {
 public:
  DownloadSessionImpl(Asset asset, uint32_t sessionNumber, const CsmApi& api = libraryCsmApi());
  ~DownloadSessionImpl() override;

  // Runs runStart on a new thread and returns (0, 12, 0) at once; (3, 12, 105) when no thread
  // can be made.
  MoxStatus start(const XferSessionCallbacks& callbacks) override;
  MoxStatus stop() override;
  bool disableRetries() override;
  int onLibraryEvent(unsigned session, int entity, int event, int64_t detail) override;
  void openLibrarySession() override;
  void configure(StreamRequest& request) override;

  MoxStatus runStart(const XferSessionCallbacks& callbacks);
  bool completed() const;

  struct State;

 protected:
  DownloadSessionImpl(Asset asset, uint32_t sessionNumber, int transferKind, const CsmApi& api);
  // Runs `run` on a new thread; false when none can be made.
  virtual bool launchStart(std::function<void()> run);

 private:
  State& download() const;
  void finish();

  std::shared_ptr<State> download_;
  std::string localPathText_;
  std::mutex startLock_;
  std::thread startThread_;
};

class RemoteDownloadSessionImpl : public DownloadSessionImpl {
 public:
  RemoteDownloadSessionImpl(Asset asset, uint32_t sessionNumber,
                            const CsmApi& api = libraryCsmApi());
  ~RemoteDownloadSessionImpl() override;
  // runStart on the caller's thread.
  MoxStatus start(const XferSessionCallbacks& callbacks) override;
};

}  // namespace varn
