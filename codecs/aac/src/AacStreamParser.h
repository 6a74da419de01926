// Stream front end: finds the next raw data block in ADTS, LOAS/LATM or unframed input and hands
// out the bit reader to decode it from.
#pragma once

#include <cstdint>
#include <memory>

#include "AacBitReader.h"
#include "AacRecords.h"

namespace sentrava::aac {

class AacDecoder;

struct InputChunk {
  const std::uint8_t* data = nullptr;
  std::int32_t consumed = 0;
  std::int32_t length = 0;
  std::int32_t total = 0;
};

// ADTS header test on a 32-bit peek: syncword and layer 0, not MPEG-2 with profile 3, sampling
// frequency index at most 11.
inline bool adtsHeaderPlausible(std::uint32_t w) {
  return (w & 0xFFF60000u) == 0xFFF00000u && (w & 0x8C000u) != 0x8C000u && (w & 0x3C00u) <= 0x2C00u;
}

// AudioSpecificConfig (ISO/IEC 14496-3 clause 1.6.2.1); 0 or -4.
int parseAudioSpecificConfig(AacBitReader& reader, AacAudioConfig* config);

class LatmDemuxer {
 public:
  static constexpr int kPayloadBytes = 0xC000;
  static constexpr int kStreams = 128;

  LatmDemuxer();
  ~LatmDemuxer();
  bool valid() const { return payload_ != nullptr; }

  // Gives the reader of the next sub-frame's payload; 0, 1 or a negative AacResult.
  int nextBlock(AacBitReader& input, AacBitReader** out, AacDecoder& decoder);
  void releasePayload() { payloadLength_ = 0; }

 private:
  struct Config {
    bool valid = false;
    int allStreamsSameTimeFraming = 0;
    int numSubFrames = 0;
    int numProgram = 0;
    int numLayer[16] = {};
    int streamIndex[16][8] = {};
    int streamCount = 0;
    int programOf[kStreams] = {};
    int layerOf[kStreams] = {};
    int frameLengthType[kStreams] = {};
    int frameLength[kStreams] = {};
    AacAudioConfig audio[kStreams] = {};
  };
  int parseAudioMuxElement(AacBitReader& r);
  int parseStreamMuxConfig(AacBitReader& r, Config& c);
  int parseSubFrame(AacBitReader& r);

  std::unique_ptr<Config> config_;
  std::unique_ptr<Config> work_;
  std::uint8_t* payload_ = nullptr;
  std::int32_t payloadLength_ = 0;
  AacBitReader payloadReader_;
  int carryBits_ = 0;
  std::uint32_t muxSlotLengthBytes_[kStreams] = {};
  int subFrameCounter_ = 0;
};

class AacStreamParser {
 public:
  explicit AacStreamParser(AacDecoder* decoder);
  ~AacStreamParser();

  int setInput(const InputChunk& chunk);
  // 0 with *out positioned at a raw data block, 1 more input needed, or a negative AacResult.
  // With 1 the main reader stands at the first byte that must be kept for the next call (the
  // ADTS search's position: a candidate header, or the last bytes that may start one).
  int nextBlock(AacBitReader** out);
  // Adds the whole bytes the main reader consumed to the chunk.
  void commit();
  void releasePayload() {
    if (latm_) latm_->releasePayload();
  }
  // Moves the main reader to the accepted ADTS header plus `bytes`.
  void skipFromHeader(std::int32_t bytes);
  // When an ADTS frame needs more input than there is: moves the main reader back to the
  // frame's header and adds the bytes before it to the chunk (they need not be kept).
  void holdFromHeader() {
    reader_.restore(headerStart_);
    commit();
  }

  AacBitReader& reader() { return reader_; }
  const InputChunk& chunk() const { return chunk_; }
  int blockCounter() const { return blockCounter_; }

 private:
  int nextAdts();
  bool streamResumesWithin(const BitPosition& header, std::int32_t length, std::int32_t available);

  AacDecoder* decoder_;
  AacBitReader reader_;
  InputChunk chunk_;
  BitPosition headerStart_;
  int blockCounter_ = 0;
  std::int32_t lastFixedHeader_ = -1;  // of the last accepted ADTS frame
  std::unique_ptr<LatmDemuxer> latm_;
};

}  // namespace sentrava::aac
