#pragma once
// A stream slot's TransferChannel over the session's HttpTransport: every submission gets a
// request object of its own, bound to the transfer that made it until that transfer's
// completion has run, so a late callback of an earlier request never reaches a later
// transfer. Fragments keep their pieces (returned through releasePieces); documents copy them.
// Finished requests are destroyed at the next submission or with the channel, never inside
// their own callbacks.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "session/HttpTransport.h"
#include "session/Transfer.h"

namespace orbel::abr {

class HttpTransferChannel : public TransferChannel {
 public:
  HttpTransferChannel(HttpTransport& transport, uint32_t transferId, uint32_t channelFlags = 0);
  ~HttpTransferChannel() override;

  int32_t submit(int32_t kind, const TransferSubmission& submission) override;
  int32_t headerValue(const std::string& name, std::string& value) override;
  void cancel() override;
  void releasePieces(const TransferPiece* pieces, size_t count) override;

  // Requests still bound to their transfer (for tests).
  size_t runningRequests();
  // Every request still running is cancelled (not the current one alone), and their
  // completions are waited for, at most `limit`: the requests still running then.
  size_t cancelAndWait(std::chrono::milliseconds limit);

 private:
  class Binding;

  void reapFinished();

  HttpTransport& transport_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Binding>> bindings_;
  Binding* current_ = nullptr;
};

}  // namespace orbel::abr
