#include "bridge/CoreHlsMaker.h"

#include "engine/AbrSessionCore.h"
#include "hls/HlsStream.h"

std::unique_ptr<orbel::abr::MediaStreamFactory> makeCoreHlsFactory(
    orbel::abr::AbrSessionCore& core) {
  // The core takes the segments, the renditions and the groups.
  auto hls = std::make_unique<orbel::abr::HlsStreamFactory>(&core, &core, &core);
  hls->setTransportStreamSession(core.transportStreamSession());
  hls->setFileSegmentBytes(core.mediaFileSegmentBytes());
  hls->setFileProbeBytes(core.mediaFileProbeBytes());
  // The video downloads are paced by what the element has yet to read; the variants are the
  // rate controller's choice.
  hls->setBufferLevels(&core);
  hls->setBitrateLogic(&core.bitrateLogic());
  return hls;
}

void installCoreHlsMaker() { orbel::abr::setDefaultHlsMaker(makeCoreHlsFactory); }
