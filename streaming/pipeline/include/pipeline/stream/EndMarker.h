#pragma once
// Closes a fragment's delivery without data: an empty media operation whose plan is one
// counted end.

namespace orbel::abr {

class DeliverySink;

void sendEndMarker(DeliverySink& sink);

}  // namespace orbel::abr
