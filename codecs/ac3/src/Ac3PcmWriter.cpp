#include "Ac3PcmWriter.h"

#include <cstring>

#include "host/TspOs.h"

namespace sentrava::ac3 {

int32_t writeAc3Pcm(const double* decoded, int32_t samples, int channels, int format,
                    uint8_t* out) {
  uint8_t* o = out;
  for (int32_t s = 0; s < samples; ++s) {
    const double* frame = decoded + 6 * s;
    for (int c = 0; c < channels; ++c) {
      const double x = frame[c];
      if (format <= 1) {
        double v = TspOs::floor(32768.0 * x + 0.5);
        if (v > 32767.0) v = 32767.0;
        if (v < -32767.0) v = -32768.0;
        const int16_t i = int16_t(v);
        if (format == 0) {
          std::memcpy(o, &i, 2);
        } else {
          o[0] = uint8_t(uint16_t(i) >> 8);
          o[1] = uint8_t(i);
        }
        o += 2;
      } else if (format == 2) {
        const float f = float(x);
        std::memcpy(o, &f, 4);
        o += 4;
      } else {
        std::memcpy(o, &x, 8);
        o += 8;
      }
    }
  }
  return int32_t(o - out);
}

}  // namespace sentrava::ac3
