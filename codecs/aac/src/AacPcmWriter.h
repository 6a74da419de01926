// PCM output stage: chooses the output channels, reorders or downmixes them, converts to the
// configured sample format and keeps what does not fit the caller's buffer for the next call.
#pragma once

#include <cstdint>
#include <memory>

#include "AacKernels.h"
#include "AacRecords.h"

namespace sentrava::aac {

class AacDecoder;

struct PcmChunk {
  std::uint8_t* data = nullptr;
  std::int32_t written = 0;
  std::int32_t capacity = 0;
};

// Interleaves planes into signed 16-bit samples (the pcmS16 kernel of AacKernels.h), over
// PlainVec or Sse2Vec.
template <class V>
void interleaveS16(const float* const* planes, int channels, int samples, std::int16_t* out);

// Converts one float sample (16-bit scale) to `format`, writing bytesPerSample bytes.
void convertSample(float v, AacSampleFormat format, std::uint8_t* out);
int bytesPerSampleOf(AacSampleFormat format);

class AacPcmWriter {
 public:
  static constexpr int kPendingBytes = 1 << 20;
  static constexpr int kMixFloats = 131072;
  static constexpr int kMatrixFloats = 4096;

  explicit AacPcmWriter(AacDecoder* decoder);
  ~AacPcmWriter();
  bool valid() const { return pending_ && mix_ && matrix_; }

  void setOutput(const PcmChunk& chunk) { out_ = chunk; }
  const PcmChunk& output() const { return out_; }
  bool hasPending() const { return pendingPos_ < pendingSize_; }

  // 0, or -3 without buffers. `channels` holds `count` pointers of `samples` floats each
  // (ignored for silence).
  int writeFrame(const float* const* channels, int samples, int count, AacFrameInfo* info,
                 bool silence);
  // The SBR stage's form: the channels one after the other in one buffer (at most 64).
  int writeBlock(const float* buffer, int samples, int count, AacFrameInfo* info, bool silence);
  // 0 when pending bytes were delivered, 1 when there were none or there is no room.
  int flushPending();

 private:
  void convertInto(std::uint8_t* dst, int values, bool silence) const;

  PcmChunk out_;
  std::uint8_t* pending_ = nullptr;
  std::int32_t pendingPos_ = 0;
  std::int32_t pendingSize_ = 0;
  int maxOut_ = 8;
  AacSampleFormat format_ = AacSampleFormat::kS16Le;
  int bytesPerSample_ = 2;
  float* mix_ = nullptr;
  float* matrix_ = nullptr;
  const AacKernels* kernels_ = nullptr;
};

}  // namespace sentrava::aac
