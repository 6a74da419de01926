#include "session/QueryOperation.h"

namespace orbel::abr {

QueryOperation::QueryOperation() : StreamOperation(nullptr, StreamOperationKind::kMessage, 2) {}

QueryOperation::~QueryOperation() {
  if (!answered_) promise_.set_value(QueryAnswer{});
}

void QueryOperation::answer(QueryAnswer value) {
  promise_.set_value(std::move(value));
  answered_ = true;
}

}  // namespace orbel::abr
