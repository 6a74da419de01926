// What the HLS stream holds: its construction on the shared base, the settings it is made
// with, and its tracks by kind.

#include "hls/HlsStreamState.h"

#include "HlsStreamTrack.h"

#include "pipeline/handlers/SegmentHandler.h"
#include "pipeline/ts/TsProbe.h"

namespace orbel::abr {

using namespace hlsstream;

const StreamConfiguration HlsStreamState::kConfiguration{};

HlsStreamState::HlsStreamState(const MediaStreamRequest& request, HlsSegmentConsumer* consumer,
                               RenditionListener* renditions, DeliverySink* delivery)
    : SessionQueueLink(request.services),
      MediaStream(nullptr, &kConfiguration, sinkOr(delivery), nullptr, nullptr,
                  request.resolvedUrl, request.resolvedUrl, &queueCallbacks),
      services_(request.services),
      consumer_(consumer),
      segmentConsumer_(consumer),
      renditionListener_(renditions),
      handlerContext_(std::make_shared<HandlerStreamContext>()),
      audioHandlerContext_(std::make_shared<HandlerStreamContext>()) {
  if (request.body != nullptr) body_ = *request.body;
  // Transport-stream segments offer their program's tracks to the session's choice.
  handlerContext_->setTakesTrackSelections(true);
  madePlaylist_ = request.madePlaylist;
  held_ = std::make_shared<SegmentBytesAccount>();
  if (madePlaylist_ && request.resourceLength > 0 && request.firstMediaTime != kNoMediaTime) {
    file_.length = request.resourceLength;
    file_.first = ClockTime::fromPcr(request.firstMediaTime & ((uint64_t{1} << 33) - 1), 0);
  }
}

void HlsStreamState::setFileSegmentBytes(uint64_t bytes) {
  constexpr uint64_t kPacket = TsProbe::kPacketBytes;
  fileSegmentBytes_ = std::max<uint64_t>(bytes / kPacket, 1) * kPacket;
}

void HlsStreamState::setHeldBytes(std::shared_ptr<SegmentBytesAccount> account) {
  if (account && tracks_.empty() && retired_.empty()) held_ = std::move(account);
}

HlsStreamState::Track* HlsStreamState::trackOfKind(int32_t kind) {
  for (auto& track : tracks_)
    if (track->kind == kind) return track.get();
  return nullptr;
}

HlsStreamState::Track* HlsStreamState::trackOfStream(int32_t streamId) {
  for (auto& track : tracks_)
    if (streamIdOf(track->kind) == streamId) return track.get();
  return nullptr;
}

HlsStreamState::Track* HlsStreamState::carriedAudio() {
  for (auto& track : tracks_)
    if (track->carried) return track.get();
  return nullptr;
}

void HlsStreamState::markEnded(Track& track) {
  track.ended = true;
  if (track.kind != 1) return;
  if (Track* audio = carriedAudio()) audio->ended = true;
}

bool HlsStreamState::hasNext(int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && track->carried) track = trackOfKind(1);
  if (track == nullptr) return false;
  return track->live || (track->current >= 0 && track->current < int64_t{track->last});
}

bool HlsStreamState::hasPrevious(int32_t kind) {
  Track* track = trackOfKind(kind);
  if (track != nullptr && track->carried) track = trackOfKind(1);
  return track != nullptr && track->current > int64_t{track->first};
}

}  // namespace orbel::abr
