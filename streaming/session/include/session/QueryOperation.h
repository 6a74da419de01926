#pragma once
// A question to the delivery side that travels as a stream operation (kind 12, no stream); its
// answer comes back through a promise. An item destroyed unanswered answers the empty answer,
// so a waiting caller never hangs.

#include <future>
#include <string>

#include "session/StreamOperation.h"

namespace orbel::abr {

struct QueryAnswer {
  int32_t values[4] = {0, 0, 0, -1};
  std::string text;
};

class QueryOperation : public StreamOperation {
 public:
  QueryOperation();
  ~QueryOperation() override;

  bool isMessage() const override { return true; }
  bool isQuery() const override { return true; }

  std::future<QueryAnswer> answerFuture() { return promise_.get_future(); }
  // A second answer raises std::future_error (promise_already_satisfied).
  void answer(QueryAnswer value);
  bool answered() const { return answered_; }

 private:
  std::promise<QueryAnswer> promise_;
  bool answered_ = false;
};

}  // namespace orbel::abr
