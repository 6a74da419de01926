#include "SbrEnvelope.h"

#include <cmath>
#include <cstring>

#include "host/TspOs.h"

namespace sentrava::aac {
namespace {

// 16 * 2^(E / a), a = 1 (3.0 dB) or 2 (1.5 dB), with the exponent kept inside float range.
float dequantiseEnergy(float value, int ampRes) {
  int e = static_cast<int>(value);
  if (e > 200) e = 200;
  if (e < -200) e = -200;
  const int r = 1 - ampRes;
  const float factor = (r == 1 && (e & 1)) ? 0.70710677f : 0.5f;
  int exponent = (e >> r) + 5;
  if (exponent > 120) exponent = 120;
  if (exponent < -120) exponent = -120;
  return std::ldexp(factor, exponent);
}

void concealFrame(SbrFrameData* f, const SbrHeader& h, const SbrPrevFrame& prev) {
  const int slots = h.numTimeSlots;
  const int start = prev.endBorder - slots;
  SbrGrid& g = f->grid;
  std::memset(&g, 0, sizeof(g));
  g.frameClass = 0;
  g.numEnv = 1;
  g.envBorder[0] = static_cast<std::uint8_t>(start < 0 ? 0 : start);
  g.envBorder[1] = static_cast<std::uint8_t>(slots);
  g.freqRes[0] = 1;
  g.transientEnv = -1;
  g.numNoiseEnv = 1;
  g.noiseBorder[0] = g.envBorder[0];
  g.noiseBorder[1] = g.envBorder[1];
  f->dfEnv[0] = 1;
  f->dfNoise[0] = 1;
  const SbrFreqTables& t = *h.tables;
  f->numEnvValues = t.numHigh;
  f->ampRes = prev.ampRes;
  f->coupling = prev.coupling;
  std::memcpy(f->invfMode, prev.invfMode, sizeof(f->invfMode));
  std::memset(f->addHarmonic, 0, sizeof(f->addHarmonic));
  for (int i = 0; i < t.numNoise; ++i) f->noise[i] = 0.0f;
  const float step = f->ampRes ? 1.0f : 2.0f;
  const float target = f->coupling == 2 ? (f->ampRes ? 12.0f : 24.0f) : 0.0f;
  for (int i = 0; i < t.numHigh; ++i) f->envelope[i] = prev.envelope[i] > target ? -step : step;
}

void deltaDecodeEnvelopes(SbrFrameData* f, const SbrHeader& h, SbrPrevFrame* prev) {
  const SbrFreqTables& t = *h.tables;
  const int c = 2 * t.numLow - t.numHigh;
  float* ref = prev->envelope;
  int pos = 0;
  for (int e = 0; e < f->grid.numEnv; ++e) {
    const bool high = f->grid.freqRes[e] != 0;
    const int n = high ? t.numHigh : t.numLow;
    float* v = f->envelope + pos;
    for (int i = 0; i < n; ++i) {
      const int g = high ? i : (c == 1 && i == 0) ? 0 : 2 * i - c;
      if (f->dfEnv[e] == 0) {
        if (i > 0) v[i] += v[i - 1];
      } else {
        v[i] += ref[g];
      }
    }
    for (int i = 0; i < n; ++i) {
      if (high) {
        ref[i] = v[i];
      } else if (c == 1 && i == 0) {
        ref[0] = v[0];
      } else {
        ref[2 * i - c] = v[i];
        ref[2 * i - c + 1] = v[i];
      }
    }
    pos += n;
  }
  f->numEnvValues = pos;
}

void dequantiseEnvelopes(SbrFrameData* f) {
  for (int i = 0; i < f->numEnvValues; ++i)
    f->envelope[i] = dequantiseEnergy(f->envelope[i], f->ampRes);
}

}  // namespace

void sbrResetPrevFrame(SbrPrevFrame* prev, int numTimeSlots) {
  std::memset(prev, 0, sizeof(*prev));
  prev->endBorder = static_cast<std::uint8_t>(numTimeSlots);
}

void sbr_decode_envelope(SbrFrameData* frame, SbrHeader* header, SbrPrevFrame* prev,
                         const SbrPrevFrame* prevOther) {
  const SbrFreqTables& t = *header->tables;
  const int slots = header->numTimeSlots;
  if (!header->prevFrameError) {
    if (header->frameError) {
      concealFrame(frame, *header, *prev);
      deltaDecodeEnvelopes(frame, *header, prev);
      dequantiseEnvelopes(frame);
      return;
    }
    if (frame->grid.envBorder[0] != prev->endBorder - slots) {
      if (frame->dfEnv[0] == 1)
        header->frameError = 1;
      else
        header->prevFrameError = 1;
    }
  }
  if (header->frameError) {
    concealFrame(frame, *header, *prev);
  } else if (header->prevFrameError) {
    SbrGrid& g = frame->grid;
    const int b0 = g.envBorder[0], b1 = g.envBorder[1];
    const int s = prev->endBorder - slots;
    if (b1 - s > 0) {
      g.envBorder[0] = static_cast<std::uint8_t>(s < 0 ? 0 : s);
      g.noiseBorder[0] = g.envBorder[0];
      if (frame->coupling != 2) {
        float add = std::log2(static_cast<float>(b1 - b0) / static_cast<float>(b1 - s));
        if (frame->ampRes == 0) add *= 2.0f;
        const int n = t.bandCount(g.freqRes[0]);
        for (int i = 0; i < n; ++i) frame->envelope[i] += add;
      }
    }
    if (frame->coupling != prev->coupling) {
      for (int i = 0; i < t.numHigh; ++i) {
        if (prev->coupling == 2) {
          if (prevOther) prev->envelope[i] = prevOther->envelope[i];
        } else if (frame->coupling == 1) {
          if (prevOther) prev->envelope[i] = 0.5f * (prev->envelope[i] + prevOther->envelope[i]);
        } else if (frame->coupling == 2) {
          prev->envelope[i] = 12.0f;
        }
      }
    }
  }
  deltaDecodeEnvelopes(frame, *header, prev);
  dequantiseEnvelopes(frame);
}

void sbr_decode_noise(SbrFrameData* frame, const SbrHeader& header, SbrPrevFrame* prev) {
  const int n = header.tables->numNoise;
  const int envs = frame->grid.numNoiseEnv;
  for (int q = 0; q < envs; ++q) {
    float* v = frame->noise + q * n;
    for (int i = 0; i < n; ++i) {
      if (frame->dfNoise[q] == 0) {
        if (i > 0) v[i] += v[i - 1];
      } else {
        v[i] += q == 0 ? prev->noise[i] : frame->noise[i];
      }
    }
  }
  for (int i = 0; i < n * envs; ++i) {
    if (frame->noise[i] < 0.0f) frame->noise[i] = 0.0f;
    if (frame->noise[i] > 35.0f) frame->noise[i] = 35.0f;
  }
  std::memcpy(prev->noise, frame->noise + (envs - 1) * n, n * sizeof(float));
  if (frame->coupling == 0) {
    for (int i = 0; i < n * envs; ++i)
      frame->noise[i] = std::ldexp(1.0f, 6 - static_cast<int>(frame->noise[i]));
  }
}

void sbr_uncouple(SbrFrameData* level, const SbrHeader& header, SbrFrameData* balance) {
  for (int i = 0; i < level->numEnvValues; ++i) {
    const float a = level->envelope[i];
    const float t = std::ldexp(balance->envelope[i], -16);
    const float l = 2.0f * a / (1.0f + t);
    balance->envelope[i] = l;
    level->envelope[i] = t * l;
  }
  const int count = header.tables->numNoise * level->grid.numNoiseEnv;
  for (int i = 0; i < count; ++i) {
    const float p1 =
        TspOs::powf(2.0f, 6.0f - static_cast<float>(static_cast<int>(level->noise[i])));
    const float p2 =
        TspOs::powf(2.0f, static_cast<float>(static_cast<int>(balance->noise[i])) - 12.0f);
    const float l = 2.0f * p1 / (1.0f + p2);
    balance->noise[i] = l;
    level->noise[i] = p2 * l;
  }
}

void sbr_decode_element_data(SbrHeader* header, SbrFrameData* frame0, SbrPrevFrame* prev0,
                             SbrFrameData* frame1, SbrPrevFrame* prev1) {
  sbr_decode_envelope(frame0, header, prev0, prev1);
  sbr_decode_noise(frame0, *header, prev0);
  if (!frame1) return;
  const bool errorBefore = header->frameError != 0;
  sbr_decode_envelope(frame1, header, prev1, prev0);
  sbr_decode_noise(frame1, *header, prev1);
  if (!errorBefore && header->frameError) {
    concealFrame(frame0, *header, *prev0);
    deltaDecodeEnvelopes(frame0, *header, prev0);
    dequantiseEnvelopes(frame0);
  }
  if (frame0->coupling != 0) sbr_uncouple(frame0, *header, frame1);
}

}  // namespace sentrava::aac
