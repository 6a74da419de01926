// Packed audio: ADTS frames with ID3 tags between them, as HLS delivers audio-only segments.
// The reader finds one ADTS frame at a time, skips the tags, takes the presentation time from
// each tag's timestamp frame and emits each complete frame with that time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tsp/EsStreamSlots.h"
#include "tsp/Id3Header.h"

namespace orbel::tsp {

class EsDemux;

class PackedAudioReader {
 public:
  static constexpr int32_t kBufferBytes = 204800;

  explicit PackedAudioReader(EsDemux& demux);
  ~PackedAudioReader();

  // Takes as much of the input as fits; the rest stays in the input. 0.
  int32_t take(const uint8_t*& data, uint32_t& remaining);
  // One framing step: 0 when this call read a frame header (or met an incomplete tag), -1
  // otherwise.
  int32_t parse(EsStreamSlots& slots);
  // The end of the input: a framed frame whose bytes are all there is emitted, then the
  // frames still buffered whole.
  void finishInput(EsStreamSlots& slots);
  void compact();
  // Scanner counters cleared, the slot of pseudo-PID 6828 released.
  void flush();
  // A flush with an empty buffer and a fresh context.
  void reset();
  void requestReset() { resetRequested = 1; }

  EsStreamSlots& context() { return *context_; }
  int32_t fill() const { return fill_; }
  int32_t readOffset() const { return readPosition_; }
  int32_t frameLength() const { return frameLength_; }
  int64_t framePts() const { return framePts_; }
  const Id3TagInfo& lastTag() const { return lastTag_; }
  uint32_t discarding() const { return discard_; }
  // Bytes passed over since the reader was made: neither an ADTS frame nor a whole ID3 tag
  // (junk, a malformed tag).
  uint64_t skippedBytes() const { return skipped_; }

  uint8_t resetRequested = 0;
  uint8_t streamAnnounced = 0;

 private:
  int32_t available() const { return fill_ - readPosition_; }
  void emitFrame(EsStreamSlots& slots);
  void clearScanner();

  EsDemux& demux_;
  std::unique_ptr<EsStreamSlots> context_;
  Id3TagInfo lastTag_;
  int32_t fill_ = 0;
  int32_t readPosition_ = 0;  // offset of the next byte to look at
  int32_t frameLength_ = 0;
  int32_t frameStart_ = -1;
  int64_t framePts_ = 0;
  uint32_t discard_ = 0;  // bytes of an oversized tag still to be dropped from the input
  uint64_t skipped_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace orbel::tsp
