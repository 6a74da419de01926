#include "Ac3PcmWriter.h"

#include <cmath>
#include <cstring>

namespace sentrava::ac3 {

namespace {

// The first `channels` slots of each six-slot sample frame, each through `put`, which writes
// one value at `o` and returns the next position. With all six slots the frames are one run.
template <class Put>
uint8_t* writeFrames(const double* decoded, int32_t samples, int channels, uint8_t* o, Put put) {
  if (channels == 6) {
    for (int32_t i = 0; i < 6 * samples; ++i) o = put(o, decoded[i]);
    return o;
  }
  for (int32_t s = 0; s < samples; ++s) {
    const double* frame = decoded + 6 * s;
    for (int c = 0; c < channels; ++c) o = put(o, frame[c]);
  }
  return o;
}

// floor(32768 x + 0.5), clipped (std::floor inline: what TspOs::floor computes).
inline int16_t sixteenBit(double x) {
  double v = std::floor(32768.0 * x + 0.5);
  if (v > 32767.0) v = 32767.0;
  if (v < -32767.0) v = -32768.0;
  return int16_t(v);
}

}  // namespace

int32_t writeAc3Pcm(const double* decoded, int32_t samples, int channels, int format,
                    uint8_t* out) {
  uint8_t* o = out;
  if (channels <= 0 || samples <= 0) return 0;
  switch (format) {
    case 0:
    case 1: {
      const bool bigEndian = format == 1;
      o = writeFrames(decoded, samples, channels, o, [bigEndian](uint8_t* p, double x) {
        const int16_t i = sixteenBit(x);
        if (bigEndian) {
          p[0] = uint8_t(uint16_t(i) >> 8);
          p[1] = uint8_t(i);
        } else {
          std::memcpy(p, &i, 2);
        }
        return p + 2;
      });
      break;
    }
    case 2:
      o = writeFrames(decoded, samples, channels, o, [](uint8_t* p, double x) {
        const float f = float(x);
        std::memcpy(p, &f, 4);
        return p + 4;
      });
      break;
    default:
      o = writeFrames(decoded, samples, channels, o, [](uint8_t* p, double x) {
        std::memcpy(p, &x, 8);
        return p + 8;
      });
  }
  return int32_t(o - out);
}

}  // namespace sentrava::ac3
