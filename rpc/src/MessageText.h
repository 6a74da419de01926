#pragma once
// The text of an outgoing message from its three parts, without an OutgoingMessage to hold
// them (the endpoint's senders have them at hand).

#include "json/Element.h"
#include "rpc/MessageId.h"

#include <string>

namespace JsonRPC {

// As messageText(const OutgoingMessage&).
std::string messageText(const std::string& name, const json::Element& params, const MessageId& id);

// A reply: the result given as JSON text. No id: JSONSerializerException (-32603).
std::string resultText(const std::string& resultJson, const MessageId& id);

}  // namespace JsonRPC
