#include "bridge/CoreHlsMaker.h"

#include "engine/AbrSessionCore.h"
#include "hls/HlsStream.h"

std::unique_ptr<orbel::abr::MediaStreamFactory> makeCoreHlsFactory(
    orbel::abr::AbrSessionCore& core) {
  // The core takes the stream events, the renditions and the groups (the finished segments
  // themselves travel as its groups' media operations).
  auto hls = std::make_unique<orbel::abr::HlsStreamFactory>(nullptr, &core, &core);
  hls->setStreamEvents(&core);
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
