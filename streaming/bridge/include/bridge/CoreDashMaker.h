// The DASH maker every session gets once `installSelectingAbrEngine` has run: its streams'
// tracks go to the session core as rendition lists, their video representations as the
// session's variant list, their segments to the core's deliverer; their video downloads are
// paced by the core's buffer level against its maximum buffer.
#pragma once

#include <memory>

namespace orbel::abr {
class AbrSessionCore;
class MediaStreamFactory;
}  // namespace orbel::abr

std::unique_ptr<orbel::abr::MediaStreamFactory> makeCoreDashFactory(
    orbel::abr::AbrSessionCore& core);
