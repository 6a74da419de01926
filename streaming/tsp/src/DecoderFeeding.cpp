// The decoder feeding: one unit of elementary-stream data into the decoder of its side, the
// output read straight into the destination of the job in progress, with the start alignment
// of audio to video, the key-frame wait after a discontinuity, the catch-up of late video and
// the discovery of the output formats.
#include <cmath>

#include "host/TspFrameLending.h"
#include "tsp/EsDemux.h"
#include "tsp/EsHeaders.h"
#include "tsp/RawEsInput.h"
#include "tsp/TspDecoderRouter.h"
#include "tsp/TspSessionImpl.h"
#include "tsp/TspStatistics.h"

namespace orbel::tsp {

namespace {

constexpr int64_t kStartAlignmentTicks = 45000;    // half a second
constexpr int64_t kCatchUpEndTicks = 90000;        // 1 s
constexpr int64_t kLateVideoTicks = 450000;        // 5 s
constexpr int64_t kJumpTicks = 900000;             // 10 s
constexpr int kStatisticsCatchUpDrops = 34;
constexpr int kStatisticsStartDrops = 35;
constexpr int32_t kAacStreamType = 15;

EsDemux* esDemuxOf(TspSessionImpl* owner) {
  return owner ? dynamic_cast<EsDemux*>(owner->demux()) : nullptr;
}

// The audio format of an AAC decoder's report: 1024 samples a block, 16 bits.
AudioFormatInfo aacFormat(AudioFormatInfo base, int32_t sampleRate, int32_t channels) {
  base.sampleRate = sampleRate;
  base.channels = channels;
  base.samplesPerFrame = 1024;
  base.bitsPerSample = 16;
  base.blockBytes = channels * 1024 * 16 / 8;
  const double rate = static_cast<double>(static_cast<uint32_t>(sampleRate));
  base.blockDurationUs = static_cast<int32_t>(std::ceil(1000000.0 / (rate / 1024.0)));
  return base;
}

}  // namespace

void TspDecoderRouter::waitForVideoStart() {
  const auto released = [this] {
    return audioWaitsForVideo_.load() == 0 || referencePts_.load() != -1 || videoAbsent_.load() != 0;
  };
  if (released()) return;
  std::unique_lock<std::mutex> hold(waitLock_);
  // Bounded: an audio-only program whose video side never ends still plays.
  if (!waitChanged_.wait_for(hold, audioWaitLimit_, released)) audioWaitsForVideo_ = 0;
}

void TspDecoderRouter::commitAudio(TspSessionImpl* owner, int64_t pts, uint8_t end) {
  lastAudioPts_ = pts;
  const uint8_t discontinuity = audioDiscontinuityPending_.exchange(0);
  if (owner && owner->audioOutput()) owner->audioOutput()->deliver(*owner, pts, discontinuity, end);
}

int32_t TspDecoderRouter::commitVideo(TspSessionImpl* owner, int64_t pts, uint8_t end) {
  const uint8_t discontinuity = videoDiscontinuityPending_.exchange(0);
  if (referencePts_.load() == -1) {
    if (end) {
      referencePts_ = 0;
    } else {
      if (pts == -1) pts = firstVideoPts_.load();
      if (pts == -1) return 0;
      referencePts_ = pts;
    }
    wakeAudioWait();
  }
  if (!owner || !owner->videoOutput()) return 0;
  return owner->videoOutput()->deliver(*owner, pts, discontinuity, end);
}

int32_t TspDecoderRouter::feed(TspSessionImpl* owner, uint16_t pid, const uint8_t* data,
                               int32_t size, int64_t& pts, int64_t /*dts*/, uint8_t discontinuity,
                               uint8_t end, uint8_t keyFrame, uint8_t* wantsInput,
                               int32_t category) {
  if (category == 1) {
    if (discontinuity) audioDiscontinuityPending_ = 1;
    if (end) {
      lastAudioPts_ = -1;
      const uint8_t taken = audioDiscontinuityPending_.exchange(0);
      if (owner && owner->audioOutput()) owner->audioOutput()->deliver(*owner, -1, taken, end);
      return 0;
    }
    waitForVideoStart();
    if (!audioOps_ || !audioDecoder_ || !audioOps_->decode) return 0;
    // Any other non-zero answer ends the call with nothing delivered; 1 (a format change
    // waits) delivers the unit's time without samples and ends the step, so that the pull
    // sees the change and the element negotiates it. (A format read from the frame headers,
    // as MPEG audio's, is known before the first decode: a step that went on would run to
    // the end of the stream with every frame waiting.)
    const auto finish = [&](int32_t answer) {
      if (answer == 1) {
        commitAudio(owner, pts, 0);
        if (wantsInput) *wantsInput = 0;
      }
      return 0;
    };
    DecodeUnitInfo info;
    info.side.audioPts = pts;
    int32_t r = audioOps_->decode(audioDecoder_, data, size, info, discontinuity);
    if (r != 0) return finish(r);
    uint8_t* destination = nullptr;
    uint32_t capacity = 0;
    bool dropped = false;
    if (audioWaitsForVideo_.load() && pid != kPackedAudioPid) {
      const int64_t reference = referencePts_.load();
      if (reference == -1 || reference > pts + kStartAlignmentTicks) {
        dropped = true;
        lastAudioPts_ = -1;
        TspStatistics::shared().add(kStatisticsStartDrops, 1);
      }
    }
    AudioOutput* output = owner ? owner->audioOutput() : nullptr;
    if (!dropped) {
      audioWaitsForVideo_ = 0;
      r = output ? output->getDestination(&destination, &capacity) : -1;
      if (r != 0) return finish(r);
    }
    int32_t length = static_cast<int32_t>(capacity);
    int64_t samplesPts = pts;
    r = audioOps_->readSamples ? audioOps_->readSamples(audioDecoder_, destination, &length, &samplesPts)
                               : -1;
    if (r != 0) return finish(r);
    pts = samplesPts;
    if (wantsInput) *wantsInput = 0;
    EsDemux* demux = esDemuxOf(owner);
    if (output && demux && demux->audioStreamType() == kAacStreamType && audioOps_->control) {
      ProgramEvent request;
      request.kind = ProgramEventKind::AudioFormat;
      if (audioOps_->control(audioDecoder_, &request) == 0) {
        AudioFormatInfo current;
        const bool known = output->format(current) == 0;
        if (!known || current.sampleRate != request.audio.sampleRate ||
            current.channels != request.audio.channels)
          output->setDecodedFormat(
              aacFormat(known ? current : AudioFormatInfo{}, request.audio.sampleRate,
                        request.audio.channels));
      }
    }
    if (destination) commitAudio(owner, pts, 0);
    return 0;
  }
  if (category != 0) return 0;

  if (discontinuity) videoDiscontinuityPending_ = 1;
  if (end) return commitVideo(owner, -1, end);
  return feedVideo(owner, data, size, pts, discontinuity, keyFrame, wantsInput, false);
}

bool TspDecoderRouter::drainVideo(TspSessionImpl* owner) {
  if (!videoOps_ || !videoDecoder_ || !videoOps_->decode) return false;
  uint8_t wants = 1;
  int64_t pts = -1;
  const uint8_t none = 0;
  feedVideo(owner, &none, 0, pts, 0, 1, &wants, true);
  return wants == 0;
}

int32_t TspDecoderRouter::feedVideo(TspSessionImpl* owner, const uint8_t* data, int32_t size,
                                    int64_t& pts, uint8_t discontinuity, uint8_t keyFrame,
                                    uint8_t* wantsInput, bool draining) {
  if (!draining && firstVideoPts_.load() == -1) firstVideoPts_ = pts;
  int32_t status = -1;
  bool decodeIt = videoOps_ && videoDecoder_ && videoOps_->decode;
  if (decodeIt && !draining) {
    if (discontinuity && !keyFrame) awaitKeyFrame_ = 1;
    if (awaitKeyFrame_.load() && !keyFrame) decodeIt = false;
  }
  const uint8_t decodeDiscontinuity = (discontinuity || awaitKeyFrame_.load()) ? 1 : 0;
  if (decodeIt && !draining) {
    const int64_t lastAudio = lastAudioPts_.load();
    if (lastAudio != -1) {
      const int64_t lag = lastAudio - pts;
      const bool drop = videoCatchUp_.load() ? lag > kCatchUpEndTicks
                                             : lag > kLateVideoTicks && lag < kJumpTicks;
      if (drop) {
        if (owner) owner->addDroppedFrames(1);
        TspStatistics::shared().add(kStatisticsCatchUpDrops, 1);
        videoDiscontinuityPending_ = 1;
        videoCatchUp_ = 1;
        decodeIt = false;
      }
    }
  }
  DecodeUnitInfo info;
  if (decodeIt) {
    videoCatchUp_ = 0;
    if (EsDemux* demux = esDemuxOf(owner)) {
      const VideoFormatInfo format = demux->videoFormat();
      info.side.frameDuration = static_cast<uint32_t>(format.frameDurationUs);
      info.side.height = format.height;
      info.side.width = format.width;
      info.side.aspectDenominator = format.aspectDenominator;
      info.side.aspectNumerator = format.aspectNumerator;
      info.side.chromaCode = format.chromaCode;
      info.side.pictureBytes = format.frameBytes;
    }
    info.side.audioPts = 0;
    info.side.videoPts = pts;
    status = videoOps_->decode(videoDecoder_, data, size, info, decodeDiscontinuity);
    awaitKeyFrame_ = 0;
  }
  VideoOutput* output = owner ? owner->videoOutput() : nullptr;
  if (output && output->formatChangeWaiting()) {
    if (wantsInput) *wantsInput = 0;
    return 0;
  }
  if (status != 0 || !output || !videoOps_->readPicture) return -1;
  uint8_t* destination = nullptr;
  uint32_t capacity = 0;
  uint8_t* sideData = nullptr;
  uint32_t* sideDataLength = nullptr;
  if (output->getDestination(&destination, &capacity, &sideData, &sideDataLength) != 0) return -1;
  info.hasDescription = 0;
  int32_t length = static_cast<int32_t>(capacity);
  int32_t captions = sideData ? kCaptionBufferBytes : 0;
  TspLentPicture* loan = videoOps_->lendPicture ? output->loanSlot() : nullptr;
  if (loan) tspGiveBack(*loan);  // lent earlier in this pull and not delivered
  const int32_t res =
      loan ? videoOps_->lendPicture(videoDecoder_, destination, &length, &info, outputSettings_[0],
                                    2, outputSettings_[1], sideData, &captions, loan)
           : videoOps_->readPicture(videoDecoder_, destination, &length, &info, outputSettings_[0],
                                    2, outputSettings_[1], sideData, &captions);
  if (sideDataLength) *sideDataLength = res == 0 && captions > 0 ? static_cast<uint32_t>(captions) : 0;
  if (res == 0) {
    if (wantsInput) *wantsInput = 0;
    output->setFrameDuration(info.pictureMark ? -1 : static_cast<int32_t>(info.side.frameDuration));
  }
  pts = info.hasDescription ? info.side.videoPts : -1;
  if (res == -2 || info.hasDescription) {
    VideoFormatInfo picture;
    picture.height = info.side.height;
    picture.width = info.side.width;
    picture.chromaCode = info.side.chromaCode;
    picture.aspectNumerator = info.side.aspectNumerator;
    picture.aspectDenominator = info.side.aspectDenominator;
    picture.frameDurationUs = static_cast<int32_t>(info.side.frameDuration);
    picture.frameBytes = info.side.pictureBytes;
    VideoFormatInfo current;
    // Before the first picture the format the element negotiated is the program's: a first
    // picture in that format is no change (it would lose the picture just written).
    const bool first = output->pictureFormat(current) != 0;
    bool differs = res == -2 || (first && output->programFormat(current) != 0);
    if (!differs) {
      differs = current.height != picture.height || current.width != picture.width ||
                current.chromaCode != picture.chromaCode ||
                current.aspectNumerator != picture.aspectNumerator ||
                current.aspectDenominator != picture.aspectDenominator ||
                current.frameBytes != picture.frameBytes ||
                current.frameDurationUs != picture.frameDurationUs;
    }
    if (differs) {
      output->raiseFormatChange(picture);
    } else if (first) {
      output->adoptPictureFormat(picture);
    }
  }
  if (res != 0) return res;
  return commitVideo(owner, pts, 0);
}

}  // namespace orbel::tsp

// ---- The elementary-stream consumers ----

namespace orbel::tsp {

namespace {
constexpr int32_t kVideoCategory = 0;
constexpr int32_t kAudioCategory = 1;
bool running(const EsDemux& demux) { return demux.runState() == DemuxRunState::Running; }
}  // namespace

void EsDemux::deliverPes(EsStreamSlots& slots, PesSlot& slot, const uint8_t* unit, int32_t length,
                         int64_t pts, int64_t dts) {
  const uint8_t discontinuity = slot.discontinuity;
  const uint8_t keyFrame = slot.keyFrame;
  if (running(*this) && router_) {
    router_->feed(session_, static_cast<uint16_t>(slot.pid), unit, length, pts, dts, discontinuity,
                  0, keyFrame, &slots.wantsInput,
                  slot.streamIndex == kVideoIndex ? kVideoCategory : kAudioCategory);
  }
  slot.discontinuity = 0;
}

int32_t consumeAdts(EsDemux& demux, RawEsInput& input, const uint8_t*& data, uint32_t& remaining,
                    uint8_t /*discontinuity*/, int64_t pts) {
  EsStreamSlots& context = *input.context;
  if (input.announcePending) {
    demux.announceStream(kAacStreamType, context.audioPid);
    input.announcePending = 0;
  }
  if (remaining < 6) return -1;
  AudioHeaderInfo header;
  const int32_t r = readAdtsHeader(data, remaining, &header);
  if (r == kHeaderInvalid) return -1;
  if (r != kHeaderOk || header.frameLength < 7 || static_cast<uint32_t>(header.frameLength) > remaining) {
    // A frame that does not lie whole in the chunk is not read past it: the rest goes.
    data += remaining;
    remaining = 0;
    return 0;
  }
  demux.onAudioFormat(context.audioPid, header);
  if (running(demux) && demux.router()) {
    demux.router()->feed(demux.session(), context.audioPid, data, header.frameLength, pts, -1, 0,
                         0, 0, &context.wantsInput, kAudioCategory);
  }
  data += header.frameLength;
  remaining -= static_cast<uint32_t>(header.frameLength);
  return 0;
}

int32_t consumeH264(EsDemux& demux, RawEsInput& input, const uint8_t*& data, uint32_t& remaining,
                    uint8_t /*discontinuity*/, int64_t pts) {
  EsStreamSlots& context = *input.context;
  if (input.announcePending) {
    demux.announceStream(0x1B, context.videoPid);
    input.announcePending = 0;
  }
  if (remaining < 3) return -1;
  // Each NAL unit of the buffer: a sequence parameter set is read within its own bytes.
  const auto examine = [&](uint32_t start, uint32_t end) {
    if (end <= start || (data[start] & 0x1F) != 7) return;
    H264SequenceInfo sps;
    if (readH264Sps(data + start + 1, end - start - 1, &sps) == kHeaderOk)
      demux.onH264Parameters(context.videoPid, sps);
  };
  if (remaining > 3) {
    int64_t nal = -1;
    for (uint32_t i = 0; i + 4 <= remaining; ++i) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
        if (nal >= 0) examine(static_cast<uint32_t>(nal), i);
        nal = i + 3;
        i += 2;
      }
    }
    if (nal >= 0) examine(static_cast<uint32_t>(nal), remaining);
  }
  if (running(demux) && demux.router()) {
    demux.router()->feed(demux.session(), context.videoPid, data, static_cast<int32_t>(remaining),
                         pts, -1, 0, 0, 1, &context.wantsInput, kVideoCategory);
  }
  remaining = 0;
  return 0;
}

void endRawAudio(EsDemux& demux) {
  if (!running(demux) || !demux.router()) return;
  int64_t none = -1;
  demux.router()->feed(demux.session(), 0xFFFF, nullptr, 0, none, -1, 0, 1, 0, nullptr,
                       kAudioCategory);
}

void endRawVideo(EsDemux& demux) {
  if (!running(demux) || !demux.router()) return;
  demux.router()->commitVideo(demux.session(), -1, 1);
}

}  // namespace orbel::tsp
