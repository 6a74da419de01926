#include "tsp/TspDecoderRouter.h"

#include <mutex>

#include "tsp/TspSessionImpl.h"

namespace orbel::tsp {

namespace {

bool isAudioType(int32_t type) {
  return type == 0x03 || type == 0x04 || type == 0x0F || type == 0x81;
}
bool isVideoType(int32_t type) {
  return type == 0x01 || type == 0x02 || type == 0x10 || type == 0x1B;
}

// Locks the session's lock of one side, when there is a session.
class SideLock {
 public:
  SideLock(TspSessionImpl* session, bool video)
      : lock_(session ? &(video ? session->videoLock : session->audioLock) : nullptr) {
    if (lock_) lock_->lock();
  }
  ~SideLock() {
    if (lock_) lock_->unlock();
  }
  SideLock(const SideLock&) = delete;
  SideLock& operator=(const SideLock&) = delete;

 private:
  std::mutex* lock_;
};

}  // namespace

TspDecoderRouter::TspDecoderRouter(const DecoderTables& tables) : tables_(tables) {}

TspDecoderRouter::~TspDecoderRouter() { destroy(); }

void TspDecoderRouter::attach(TspSessionImpl& session) { session_ = &session; }

void TspDecoderRouter::start() {
  referencePts_ = -1;
  lastAudioPts_ = -1;
  firstVideoPts_ = -1;
  audioWaitsForVideo_ = 1;
}

int32_t TspDecoderRouter::destroyDecoder(DecoderInstance& instance, const DecoderOps*& ops) {
  int32_t result = 0;
  if (instance && ops && ops->destroy) result = ops->destroy(instance);
  instance = nullptr;
  return result;
}

int32_t TspDecoderRouter::createInto(DecoderInstance& instance, const DecoderOps* ops) {
  if (!ops || !ops->create) return 0;
  DecoderCreateParams params;
  params.instanceName = session_ ? session_->name().c_str() : "";
  params.multithreading = multithreading_.load();
  DecoderInstance made = nullptr;
  const int32_t result = ops->create(&made, &params);
  instance = made;
  return result;
}

int32_t TspDecoderRouter::choose(DecoderInstance& instance, const DecoderOps*& ops,
                                 const DecoderOps* table, bool fresh) {
  // An instance is only ever driven through the table that made it.
  if (instance && (ops != table || fresh)) destroyDecoder(instance, ops);
  ops = table;
  return instance ? 0 : createInto(instance, ops);
}

int32_t TspDecoderRouter::onProgramEvent(int32_t pid, const ProgramEvent& event) {
  ProgramEvent request = event;  // the decoders' control entries may write into it
  int32_t result = 0;
  switch (event.kind) {
    case ProgramEventKind::StreamAnnounced: {
      const int32_t type = event.streamType;
      // Each path announces only its own kind: the type is looked at first, so that neither
      // path reads the other's PID.
      if (isAudioType(type) && pid != audioPid_) {
        audioPid_ = static_cast<uint16_t>(pid);
        if (type == 0x03 || type == 0x04) {
          // No decoder until the frames say Layer II; the old stream's decoder goes now.
          mpegAudioPending_ = 1;
          destroyDecoder(audioDecoder_, audioOps_);
          audioOps_ = nullptr;
        } else {
          mpegAudioPending_ = 0;
          result = choose(audioDecoder_, audioOps_, type == 0x0F ? tables_.aac : tables_.ac3, true);
        }
      } else if (isVideoType(type) && pid != videoPid_) {
        videoPid_ = static_cast<uint16_t>(pid);
        const DecoderOps* table = videoOps_;  // 0x10 has no table of its own
        if (type == 0x01 || type == 0x02) table = tables_.mpegVideo;
        if (type == 0x1B) table = tables_.h264;
        if (table) result = choose(videoDecoder_, videoOps_, table, true);
      }
      break;
    }
    case ProgramEventKind::AudioFormat:
      if (mpegAudioPending_ && event.audio.layer == 2)
        result = choose(audioDecoder_, audioOps_, tables_.mpegAudio, false);
      if (audioOps_ && audioOps_->control && audioDecoder_) {
        result = audioOps_->control(audioDecoder_, &request);
        if (result < 0) return -1;
      }
      break;
    case ProgramEventKind::OutputDescriptor:
      outputSettings_ = {event.output.kind, event.output.width, event.output.height,
                         event.output.frameBytes};
      break;
    default: break;
  }
  // The video decoder hears every event but the audio side's (audio formats and
  // announcements, PES headers of another PID than the video's): those come on the audio lane,
  // which must not touch the video decoder while the video lane drives or replaces it.
  const bool audioSide =
      event.kind == ProgramEventKind::AudioFormat ||
      (event.kind == ProgramEventKind::StreamAnnounced && isAudioType(event.streamType)) ||
      (event.kind == ProgramEventKind::PesHeader && pid != videoPid_.load());
  if (!audioSide && videoOps_ && videoOps_->control && videoDecoder_)
    return videoOps_->control(videoDecoder_, &request);
  return result;
}

void TspDecoderRouter::reset() {
  referencePts_ = -1;
  lastAudioPts_ = -1;
  firstVideoPts_ = -1;
  audioDiscontinuityPending_ = 1;
  videoDiscontinuityPending_ = 1;
  awaitKeyFrame_ = 0;
  audioWaitsForVideo_ = 0;
  videoCatchUp_ = 0;
  wakeAudioWait();
  {
    SideLock hold(session_, true);
    if (videoDecoder_ && videoOps_ && videoOps_->reset) videoOps_->reset(videoDecoder_);
  }
  SideLock hold(session_, false);
  if (audioDecoder_ && audioOps_ && audioOps_->reset) audioOps_->reset(audioDecoder_);
}

int32_t TspDecoderRouter::stop() {
  int32_t result = 0;
  {
    SideLock hold(session_, true);
    if (videoDecoder_) result = destroyDecoder(videoDecoder_, videoOps_);
    videoOps_ = nullptr;
  }
  {
    SideLock hold(session_, false);
    if (audioDecoder_) result = destroyDecoder(audioDecoder_, audioOps_);
    audioOps_ = nullptr;
  }
  videoPid_ = 0xFFFF;
  audioPid_ = 0xFFFF;
  audioDiscontinuityPending_ = 1;
  videoDiscontinuityPending_ = 1;
  referencePts_ = -1;
  lastAudioPts_ = -1;
  firstVideoPts_ = -1;
  awaitKeyFrame_ = 0;
  audioWaitsForVideo_ = 0;
  wakeAudioWait();
  videoCatchUp_ = 0;
  mpegAudioPending_ = 0;
  return result;
}

void TspDecoderRouter::destroy() {
  destroyDecoder(videoDecoder_, videoOps_);
  destroyDecoder(audioDecoder_, audioOps_);
}

void TspDecoderRouter::resetAudio() {
  audioPid_ = 0xFFFF;
  audioDiscontinuityPending_ = 1;
  lastAudioPts_ = -1;
  audioWaitsForVideo_ = 0;
  mpegAudioPending_ = 0;
  wakeAudioWait();
}

void TspDecoderRouter::releaseAudioWait() {
  audioWaitsForVideo_ = 0;
  wakeAudioWait();
}

void TspDecoderRouter::wakeAudioWait() {
  { std::lock_guard<std::mutex> hold(waitLock_); }
  waitChanged_.notify_all();
}

void TspDecoderRouter::setVideoAbsent(bool absent) {
  if (videoAbsent_.exchange(absent ? 1 : 0) == (absent ? 1 : 0)) return;
  wakeAudioWait();
}

bool TspDecoderRouter::decodesVideoType(int32_t streamType) const {
  if (streamType == 0x01 || streamType == 0x02) return tables_.mpegVideo != nullptr;
  if (streamType == 0x1B) return tables_.h264 != nullptr;
  return false;
}

}  // namespace orbel::tsp
