#include "AacPcmWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "AacDecoder.h"
#include "AacPcmKernels.h"
#include "AacVector.h"

namespace sentrava::aac {
namespace {

// Output slot of each source channel (bitstream order) by output channel count; -1 drops it.
constexpr int kOrder[9][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},      {0, -1, -1, -1, -1, -1, -1, -1}, {0, 1, -1, -1, -1, -1, -1, -1},
    {2, 0, 1, -1, -1, -1, -1, -1}, {2, 0, 1, 3, -1, -1, -1, -1},    {2, 0, 1, 3, 4, -1, -1, -1},
    {2, 0, 1, 4, 5, 3, -1, -1},    {2, 0, 1, 3, 4, -1, -1, -1},     {2, 0, 1, 6, 7, 4, 5, 3},
};

constexpr float kCentre = 0.70710678f;    // sqrt(1/2)
constexpr float kLastPair = 0.35355339f;  // sqrt(1/2) / 2

// r(x): x + 0.499999 above 0, else x - 0.499999, truncated toward zero.
inline std::int32_t roundSample(float x) {
  float y = x > 0.0f ? x + 0.499999f : x - 0.499999f;
  if (y >= 2147483520.0f) return INT32_MAX;
  if (y <= -2147483520.0f) return INT32_MIN;
  return static_cast<std::int32_t>(y);
}

inline std::int32_t truncSample(float x) {
  if (x >= 2147483520.0f) return INT32_MAX;
  if (x <= -2147483520.0f) return INT32_MIN;
  return static_cast<std::int32_t>(x);
}

// Signed 16-bit little-endian samples go through the pcmS16 kernel when the host is
// little-endian and the destination holds 16-bit values at their alignment.
bool kernelWrites(AacSampleFormat format, const std::uint8_t* dst) {
  return format == AacSampleFormat::kS16Le && std::endian::native == std::endian::little &&
         reinterpret_cast<std::uintptr_t>(dst) % alignof(std::int16_t) == 0;
}

}  // namespace

template void interleaveS16<PlainVec>(const float* const*, int, int, std::int16_t*);
#if SENTRAVA_AAC_SSE2
template void interleaveS16<Sse2Vec>(const float* const*, int, int, std::int16_t*);
#endif

int bytesPerSampleOf(AacSampleFormat format) {
  switch (format) {
    case AacSampleFormat::kU8:
    case AacSampleFormat::kS8: return 1;
    case AacSampleFormat::kS16Le:
    case AacSampleFormat::kS16Be: return 2;
    default: return 3;
  }
}

void convertSample(float v, AacSampleFormat format, std::uint8_t* out) {
  switch (format) {
    case AacSampleFormat::kU8: {
      std::int64_t b =
          (static_cast<std::int64_t>(truncSample(v + 32768.0f)) + (v > 0.0f ? 128 : -128)) / 256;
      out[0] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(b, 0, 255));
      break;
    }
    case AacSampleFormat::kS8: {
      std::int64_t b = (static_cast<std::int64_t>(truncSample(v)) + (v > 0.0f ? 128 : -128)) / 256;
      out[0] = static_cast<std::uint8_t>(
          static_cast<std::int8_t>(std::clamp<std::int64_t>(b, -128, 127)));
      break;
    }
    case AacSampleFormat::kS16Le:
    case AacSampleFormat::kS16Be: {
      std::int32_t s = std::clamp(roundSample(v), -32768, 32767);
      std::uint16_t u = static_cast<std::uint16_t>(s);
      if (format == AacSampleFormat::kS16Le) {
        out[0] = static_cast<std::uint8_t>(u);
        out[1] = static_cast<std::uint8_t>(u >> 8);
      } else {
        out[0] = static_cast<std::uint8_t>(u >> 8);
        out[1] = static_cast<std::uint8_t>(u);
      }
      break;
    }
    default: {
      std::int32_t s = std::clamp(roundSample(256.0f * v), -8388608, 8388607);
      std::uint32_t u = static_cast<std::uint32_t>(s);
      if (format == AacSampleFormat::kS24Le) {
        out[0] = static_cast<std::uint8_t>(u);
        out[1] = static_cast<std::uint8_t>(u >> 8);
        out[2] = static_cast<std::uint8_t>(u >> 16);
      } else {
        out[0] = static_cast<std::uint8_t>(u >> 16);
        out[1] = static_cast<std::uint8_t>(u >> 8);
        out[2] = static_cast<std::uint8_t>(u);
      }
      break;
    }
  }
}

AacPcmWriter::AacPcmWriter(AacDecoder* decoder) {
  pending_ = new (std::nothrow) std::uint8_t[kPendingBytes];
  mix_ = new (std::nothrow) float[kMixFloats];
  matrix_ = new (std::nothrow) float[kMatrixFloats];
  kernels_ = &aacKernels(aacBestKernelLevel());
  format_ = static_cast<AacSampleFormat>(decoder->outputConfig.sampleFormat);
  maxOut_ = std::min(decoder->outputConfig.maxChannels, 8);
  bytesPerSample_ = bytesPerSampleOf(format_);
  decoder->bytesPerSample = bytesPerSample_;
}

AacPcmWriter::~AacPcmWriter() {
  delete[] pending_;
  delete[] mix_;
  delete[] matrix_;
}

void AacPcmWriter::convertInto(std::uint8_t* dst, int values, bool silence) const {
  if (silence) {
    // The zero sample of each format (unsigned 8-bit is offset).
    std::uint8_t zero[3];
    convertSample(0.0f, format_, zero);
    for (int i = 0; i < values; ++i)
      std::memcpy(dst + i * bytesPerSample_, zero, static_cast<std::size_t>(bytesPerSample_));
    return;
  }
  const float* m = mix_;
  if (kernelWrites(format_, dst)) {
    kernels_->pcmS16(&m, 1, values, reinterpret_cast<std::int16_t*>(dst));
    return;
  }
  for (int i = 0; i < values; ++i) convertSample(m[i], format_, dst + i * bytesPerSample_);
}

int AacPcmWriter::writeFrame(const float* const* channels, int samples, int count,
                             AacFrameInfo* info, bool silence) {
  if (!valid()) return kAacNoMemory;
  const int c = std::min(maxOut_, count);
  if (c < 1) {
    info->channels = 0;
    info->samplesPerChannel = samples;
    return kAacOk;
  }
  pendingPos_ = pendingSize_ = 0;
  const int values = c * samples;
  if (values > kMixFloats) return kAacNoMemory;
  const std::int32_t bytes = values * bytesPerSample_;
  const std::int32_t room = out_.capacity - out_.written;
  if (bytes > room && bytes > kPendingBytes) return kAacNoMemory;
  std::uint8_t* dst = room < bytes ? pending_ : out_.data + out_.written;
  const bool reorderOnly = count == c || (c != 1 && c != 2);
  const bool direct = !silence && reorderOnly && c != 7 && kernelWrites(format_, dst);
  if (direct) {
    // Every output channel has one source: straight from the channels into the PCM.
    const float* planes[8];
    for (int i = 0; i < c; ++i) planes[kOrder[c][i]] = channels[i];
    kernels_->pcmS16(planes, c, samples, reinterpret_cast<std::int16_t*>(dst));
  } else if (!silence) {
    if (reorderOnly) {
      const int* row = kOrder[c];
      if (c == 7) std::memset(mix_, 0, static_cast<std::size_t>(values) * sizeof(float));
      for (int i = 0; i < c; ++i) {
        if (row[i] < 0) continue;
        const float* src = channels[i];
        float* to = mix_ + row[i];
        for (int s = 0; s < samples; ++s) to[s * c] = src[s];
      }
    } else {
      // Downmix of `count` sources to mono or stereo.
      const int n = std::min(count, kMatrixFloats / 2);
      float* left = matrix_;
      float* right = matrix_ + n;
      for (int i = 0; i < n; ++i) left[i] = right[i] = 0.0f;
      if (c == 1) {
        if (n == 2) {
          left[0] = left[1] = 1.0f;
        } else {
          left[0] = kCentre;
          left[1] = left[2] = 1.0f;
          for (int i = 3; i < n; ++i)
            left[i] = (n >= 6 && n % 2 == 0 && i == n - 1) ? kLastPair : 0.5f;
        }
      } else {
        left[0] = right[0] = kCentre;
        left[1] = 1.0f;
        right[2] = 1.0f;
        if (n == 4) {
          left[3] = right[3] = 0.5f;
        } else {
          for (int i = 3; i < n; ++i) {
            if (n % 2 == 0 && i == n - 1) {
              left[i] = right[i] = kLastPair;
            } else if ((i - 3) % 2 == 0) {
              left[i] = 0.5f;
            } else {
              right[i] = 0.5f;
            }
          }
        }
      }
      for (int o = 0; o < c; ++o) {
        const float* coef = o == 0 ? left : right;
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) sum += coef[i];
        const float norm = sum > 0.99f ? 1.0f / sum : 1.0f;
        for (int s = 0; s < samples; ++s) {
          float acc = 0.0f;
          for (int i = 0; i < n; ++i) {
            if (coef[i] != 0.0f) acc += coef[i] * channels[i][s];
          }
          mix_[s * c + o] = acc * norm;
        }
      }
    }
  }
  if (!direct) convertInto(dst, values, silence);
  if (room < bytes) {
    const std::int32_t now = std::max(room, 0);
    if (now > 0) std::memcpy(out_.data + out_.written, pending_, static_cast<std::size_t>(now));
    pendingSize_ = bytes;
    pendingPos_ = now;
    out_.written += now;
  } else {
    out_.written += bytes;
  }
  info->channels = c;
  info->samplesPerChannel = samples;
  return kAacOk;
}

int AacPcmWriter::writeBlock(const float* buffer, int samples, int count, AacFrameInfo* info,
                             bool silence) {
  const float* channels[64];
  count = std::min(count, 64);
  for (int i = 0; i < count; ++i)
    channels[i] = buffer ? buffer + static_cast<std::ptrdiff_t>(i) * samples : nullptr;
  return writeFrame(channels, samples, count, info, silence);
}

int AacPcmWriter::flushPending() {
  const std::int32_t room = out_.capacity - out_.written;
  if (pendingPos_ >= pendingSize_ || room <= 0 || !out_.data) return 1;
  const std::int32_t n = std::min(room, pendingSize_ - pendingPos_);
  std::memcpy(out_.data + out_.written, pending_ + pendingPos_, static_cast<std::size_t>(n));
  pendingPos_ += n;
  out_.written += n;
  return 0;
}

}  // namespace sentrava::aac
