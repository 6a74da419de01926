#pragma once
// The text of an outgoing message from its three parts, without an OutgoingMessage to hold
// them (the endpoint's senders have them at hand).

#include "json/Element.h"
#include "rpc/MessageId.h"

#include <string>

namespace JsonRPC {

// As messageText(const OutgoingMessage&).
std::string messageText(const std::string& name, const json::Element& params, const MessageId& id);

// A reply written in place: its opening, then the caller appends the result's JSON, then its
// close with the id. No id: JSONSerializerException (-32603), before anything is written.
void openResultText(std::string& text);
void closeResultText(std::string& text, const MessageId& id);

}  // namespace JsonRPC
