#include "tsp/PackedAudioReader.h"

#include <algorithm>
#include <cstring>

#include "tsp/EsDemux.h"
#include "tsp/EsHeaders.h"
#include "tsp/TspDecoderRouter.h"

namespace orbel::tsp {

namespace {
constexpr int32_t kShortest = 6;  // fewer bytes hold neither an ADTS nor an ID3 header
}

PackedAudioReader::PackedAudioReader(EsDemux& demux)
    : demux_(demux),
      context_(std::make_unique<EsStreamSlots>(nullptr, &demux, demux.arena())),
      buffer_(std::make_unique<uint8_t[]>(kBufferBytes)) {
  context_->wantsInput = 1;
}

PackedAudioReader::~PackedAudioReader() = default;

int32_t PackedAudioReader::take(const uint8_t*& data, uint32_t& remaining) {
  // What is left of a tag too large for the buffer is dropped on the way in.
  const uint32_t dropped = std::min(discard_, remaining);
  discard_ -= dropped;
  data += dropped;
  remaining -= dropped;
  const uint32_t room = fill_ >= kBufferBytes ? 0 : uint32_t(kBufferBytes - fill_);
  const uint32_t n = std::min(remaining, room);
  if (n > 0) std::memcpy(buffer_.get() + fill_, data, n);
  fill_ += int32_t(n);
  data += n;
  remaining -= n;
  return 0;
}

void PackedAudioReader::compact() {
  const int32_t unread = available();
  if (readPosition_ > 0 && unread > 0)
    std::memmove(buffer_.get(), buffer_.get() + readPosition_, size_t(unread));
  if (frameStart_ >= 0) frameStart_ = 0;
  readPosition_ = 0;
  fill_ = unread;
}

void PackedAudioReader::emitFrame(EsStreamSlots& slots) {
  int64_t pts = framePts_;
  if (TspDecoderRouter* router = demux_.router())
    router->feed(demux_.session(), slots.audioPid, buffer_.get() + frameStart_, frameLength_, pts,
                 -1, 0, 0, 0, &slots.wantsInput, 1);
  readPosition_ = frameStart_ + frameLength_;
  frameLength_ = 0;
  frameStart_ = -1;
}

int32_t PackedAudioReader::parse(EsStreamSlots& slots) {
  int32_t result = -1;
  // A frame is emitted as soon as all its bytes are here, the last byte included.
  if (available() > 0 && available() >= frameLength_) {
    AudioHeaderInfo header;
    while (!resetRequested && demux_.runState() == DemuxRunState::Running) {
      if (frameLength_ != 0 || available() < kShortest) break;
      const uint8_t* at = buffer_.get() + readPosition_;
      result = readAdtsHeader(at, size_t(available()), &header);
      if (result == kHeaderOk) break;
      const uint8_t* read = at;
      const int32_t tag = parseId3Header(&read, size_t(available()), &lastTag_);
      if (tag == kId3Parsed) {
        if (lastTag_.timestamp != 0) framePts_ = int64_t(lastTag_.timestamp);
        readPosition_ += int32_t(read - at);
        continue;
      }
      if (tag == kId3NeedBytes) {
        slots.wantsInput = 1;
        const uint32_t whole = id3TagBytes(at, size_t(available()));
        if (whole > uint32_t(kBufferBytes)) {
          // It can never be buffered whole: its bytes are skipped, here and on the way in.
          discard_ = whole - uint32_t(available());
          readPosition_ = fill_;
        }
        compact();  // so that the rest of the tag finds room
        return 0;
      }
      if (tag == kId3Malformed) result = -1;
      readPosition_ += 1;
      ++skipped_;
    }
    if (resetRequested) return result;
    if (result == kHeaderOk) {
      demux_.onAudioFormat(slots.audioPid, header);
      frameStart_ = readPosition_;
      frameLength_ = header.frameLength;
    }
    if (frameLength_ > 0 && frameLength_ <= available()) {
      emitFrame(slots);
      slots.wantsInput = 0;
    } else {
      slots.wantsInput = 1;
    }
  }
  if (available() < kShortest || frameLength_ > available()) compact();
  return result == kHeaderOk ? 0 : -1;
}

void PackedAudioReader::finishInput(EsStreamSlots& slots) {
  // Everything buffered whole goes out; a frame cut by the end of the input stays.
  while (available() > 0) {
    const int32_t position = readPosition_;
    const int32_t framed = frameLength_;
    parse(slots);
    if (readPosition_ == position && frameLength_ == framed) break;
  }
}

void PackedAudioReader::clearScanner() {
  frameLength_ = 0;
  frameStart_ = -1;
  framePts_ = 0;
  discard_ = 0;
}

void PackedAudioReader::flush() {
  clearScanner();
  context_->releaseSlot(kPackedAudioPid, kAudioIndex);
}

void PackedAudioReader::reset() {
  flush();
  fill_ = 0;
  readPosition_ = 0;
  resetRequested = 0;
  streamAnnounced = 0;
  context_ = std::make_unique<EsStreamSlots>(nullptr, &demux_, demux_.arena());
  context_->wantsInput = 1;
}

}  // namespace orbel::tsp
