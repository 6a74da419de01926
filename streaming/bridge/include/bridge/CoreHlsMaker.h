// The HLS maker every session gets once `installSelectingAbrEngine` (or `installCoreHlsMaker`)
// has run: its streams tell the session core of each segment and of the presentation, take
// the element's rendition choice, hand their groups to the core's deliverer, pace their video
// downloads by the core's buffer level and follow the session's rate controller. In a session
// whose deliverer reads transport streams only, they refuse fragmented MP4.
#pragma once

#include <memory>

namespace orbel::abr {
class AbrSessionCore;
class MediaStreamFactory;
}  // namespace orbel::abr

std::unique_ptr<orbel::abr::MediaStreamFactory> makeCoreHlsFactory(
    orbel::abr::AbrSessionCore& core);

// Makes `makeCoreHlsFactory` the default HLS maker of the sessions made from now on.
void installCoreHlsMaker();
