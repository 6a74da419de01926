#pragma once
// The host sample record of one queued sample op or document op, handed to the session
// callbacks' sample delivery. The record, its pieces and its access-unit entries live only
// for the call.

#include "delivery/SessionCallbacks.h"
#include "pipeline/plan/DeliveryOp.h"

namespace orbel::abr {

// The op's time is its base time; its pieces are its spans (a sample op's audio samples, an
// MP4 op's sample spans, or its byte range); its video samples become access-unit entries.
void dispatchSampleOp(SessionCallbacks& callbacks, const DeliveryOp& op);
// The op's time; the pieces are its bytes, or else its fragment's received bytes.
void deliverDocument(SessionCallbacks& callbacks, const DeliveryOp& op);

}  // namespace orbel::abr
