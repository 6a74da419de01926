#pragma once
// Connects records to messages: a request's params read into its parameter record, and a
// record stored as the params of an outgoing message.

#include "rpc/JsonRpcMessage.h"
#include "rpc/RecordFields.h"
#include "rpc/RpcNames.h"

namespace JsonRPC {

// Params that are absent or not an object are invalid params (-32602) for a method that
// takes a record.
template <Record R>
void getParams(JsonRpcRequest& request, R& record) {
  const json::Element* params = request.message().object().find(rpcnames::kParams);
  if (!params || !params->isObject())
    throw JSONException(kInvalidParams, rpcnames::kParamsNotObjectText);
  readRecord(*params, record);
}

template <Record R>
void setParams(OutgoingMessage& message, const R& record) {
  message.params = writeRecord(record);
}

}  // namespace JsonRPC
