#include "api/ResultRecords.h"

namespace quorvinapi {

json::Object writeObject(const EventDownloadQueueStateChangedStruct& record) {
  json::Object object;
  JsonRPC::setMember(object, record.source, label::source);
  JsonRPC::setMember(object, record.queueState, label::queueState);
  if (record.queueState == 1)
    JsonRPC::setMember(object, record.suspendReason, label::suspendReason);
  return object;
}

}  // namespace quorvinapi
