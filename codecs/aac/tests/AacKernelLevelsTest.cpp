// The decoder's kernels by level: every SSE2 member against its plain member, byte for byte,
// with the kernel-check harness (guards around every area, inputs unchanged).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "AacKernels.h"
#include "AacPcmWriter.h"
#include "AacSpectrum.h"
#include "AacVector.h"
#include "SbrQmf.h"
#include "SbrTransforms.h"
#include "codectest/KernelCheck.h"
#include "cpu/CpuFeatures.h"

namespace sentrava::aac {
namespace {

using kernelcheck::Area;
using kernelcheck::Arena;
using kernelcheck::Exerciser;
using kernelcheck::Outcome;
using kernelcheck::Role;

using ImdctSig = void(const float*, float*, float*, int);
using OverlapSig = void(const float*, float*, float*, int, const OverlapWindows*);
using PcmSig = void(const float* const*, int, int, std::int16_t*);

// A finite float of the sizes the decoder meets: often 0, mostly within +-2^20, sometimes
// large or tiny.
float spectralValue(kernelcheck::Rng& rng) {
  switch (rng.uniform(0, 9)) {
    case 0: return 0.0f;
    case 1: return std::ldexp(static_cast<float>(rng.uniform(-1000, 1000)), rng.uniform(10, 60));
    case 2: return std::ldexp(static_cast<float>(rng.uniform(-1000, 1000)), -rng.uniform(10, 140));
    default: return static_cast<float>(rng.uniform(-1 << 20, 1 << 20)) / 16.0f;
  }
}

float* floats(Arena& arena, const char* name, int count, Role role) {
  Area& area = arena.buffer(name, count * static_cast<int>(sizeof(float)),
                            kernelcheck::Placement{16, 4 * arena.rng().uniform(0, 3)});
  float* p = area.as<float>();
  for (int i = 0; i < count; ++i) p[i] = spectralValue(arena.rng());
  area.setRole(0, 0, 1, count * static_cast<int>(sizeof(float)), role);
  return p;
}

template <class Sig>
std::vector<std::function<Sig>> byLevel(Sig* AacKernels::*member) {
  std::vector<std::function<Sig>> members(kAacKernelLevels);
  for (int level = 0; level < kAacKernelLevels; ++level) {
    const auto l = static_cast<AacKernelLevel>(level);
    if (aacKernelLevelAvailable(l)) members[level] = aacKernels(l).*member;
  }
  return members;
}

void expectCompared(const Outcome& outcome) {
  EXPECT_TRUE(outcome.passed) << outcome.report;
  if (aacKernelLevelAvailable(AacKernelLevel::kSse2)) {
    EXPECT_GT(outcome.comparisons, 0) << outcome.summary();
  }
  std::printf("[ levels   ] %s\n", outcome.summary().c_str());
}

// The level follows the shared processor word: masking AVX2 out of it leaves SSE2 at most, and
// then it comes back when the mask is lifted.
TEST(AacKernelLevels, TheBestLevelFollowsTheProcessorWord) {
  const bool avx2 = (colconv_detect_cpu() & kColconvCpuAvx2) != 0;
  EXPECT_EQ(aacKernelLevelAvailable(AacKernelLevel::kAvx2),
            avx2 && aacKernelLevelAvailable(AacKernelLevel::kSse2));
  colconv_set_cpu_feature_mask(~static_cast<uint32_t>(kColconvCpuAvx2));
  EXPECT_FALSE(aacKernelLevelAvailable(AacKernelLevel::kAvx2));
  EXPECT_NE(aacBestKernelLevel(), AacKernelLevel::kAvx2);
  EXPECT_EQ(&aacKernels(AacKernelLevel::kAvx2), &aacKernels(AacKernelLevel::kPlain));
  colconv_set_cpu_feature_mask(~0u);
  if (avx2 && aacKernelLevelAvailable(AacKernelLevel::kSse2)) {
    EXPECT_EQ(aacBestKernelLevel(), AacKernelLevel::kAvx2);
  }
}

TEST(AacKernelLevels, ImdctLevelsAgree) {
  const auto exerciser = [](int) {
    Exerciser<ImdctSig> e;
    e.trials = 48;
    e.prepare = [](Arena& arena) {
      const int n = arena.trial() % 2 ? 256 : 2048;
      arena.note("n", n);
      const float* spectrum = floats(arena, "spectrum", n / 2, Role::Fixed);
      float* out = floats(arena, "halves", n / 2, Role::Compared);
      float* work = floats(arena, "work", n, Role::Scratch);
      return [=](const std::function<ImdctSig>& f) { f(spectrum, out, work, n); };
    };
    return e;
  };
  expectCompared(
      kernelcheck::checkFamily<ImdctSig>("imdct", byLevel(&AacKernels::imdct), exerciser));
}

using FusedSig = void(const float*, float*, float*, float*, const float*, const float*);

// The fused long transform against the plain level, and the plain level's fused transform
// against its IMDCT followed by its overlap-add.
TEST(AacKernelLevels, FusedLongTransformAgrees) {
  const auto exerciser = [](int) {
    Exerciser<FusedSig> e;
    e.trials = 32;
    e.prepare = [](Arena& arena) {
      const float* spectrum = floats(arena, "spectrum", 1024, Role::Fixed);
      float* out = floats(arena, "out", 1024, Role::Compared);
      float* overlap = floats(arena, "overlap", 1024, Role::Compared);
      float* work = floats(arena, "work", 2048, Role::Scratch);
      const float* rise = floats(arena, "rise", 1024, Role::Fixed);
      const float* fall = floats(arena, "fall", 1024, Role::Fixed);
      return [=](const std::function<FusedSig>& f) { f(spectrum, out, overlap, work, rise, fall); };
    };
    return e;
  };
  expectCompared(kernelcheck::checkFamily<FusedSig>(
      "imdctOverlapLong", byLevel(&AacKernels::imdctOverlapLong), exerciser));
  const AacKernels& plain = aacKernels(AacKernelLevel::kPlain);
  const std::function<FusedSig> composed = [&plain](const float* spectrum, float* out,
                                                    float* overlap, float* work, const float* rise,
                                                    const float* fall) {
    std::vector<float> u(1024);
    plain.imdct(spectrum, u.data(), work, 2048);
    OverlapWindows w{rise, fall, rise, rise, fall};
    plain.overlapAdd(u.data(), out, overlap, 0, &w);
  };
  const Outcome same =
      kernelcheck::check<FusedSig>({"imdctOverlapLong", 0}, composed,
                                   std::function<FusedSig>(plain.imdctOverlapLong), exerciser(0));
  EXPECT_TRUE(same.passed) << same.report;
  EXPECT_EQ(same.comparisons, 1);
}

TEST(AacKernelLevels, OverlapAddLevelsAgree) {
  const auto exerciser = [](int) {
    Exerciser<OverlapSig> e;
    e.trials = 48;
    e.prepare = [](Arena& arena) {
      const int sequence = arena.trial() % 4;
      arena.note("window sequence", sequence);
      const float* y = floats(arena, "imdct halves", 1024, Role::Fixed);
      float* out = floats(arena, "out", 1024, Role::Compared);
      float* overlap = floats(arena, "overlap", 1024, Role::Compared);
      OverlapWindows w;
      w.riseLong = floats(arena, "rise long", 1024, Role::Fixed);
      w.fallLong = floats(arena, "fall long", 1024, Role::Fixed);
      w.riseShortFirst = floats(arena, "rise short first", 128, Role::Fixed);
      w.riseShort = floats(arena, "rise short", 128, Role::Fixed);
      w.fallShort = floats(arena, "fall short", 128, Role::Fixed);
      return [=](const std::function<OverlapSig>& f) { f(y, out, overlap, sequence, &w); };
    };
    return e;
  };
  expectCompared(kernelcheck::checkFamily<OverlapSig>("overlapAdd",
                                                      byLevel(&AacKernels::overlapAdd), exerciser));
}

TEST(AacKernelLevels, SixteenBitPcmLevelsAgree) {
  const auto exerciser = [](int) {
    Exerciser<PcmSig> e;
    e.trials = 64;
    e.prepare = [](Arena& arena) {
      kernelcheck::Rng& rng = arena.rng();
      const int channels = rng.uniform(1, 8);
      const int samples = rng.pick({1024, 2048, 1021, 7, 3, 0, 985});
      arena.note("channels", channels);
      arena.note("samples", samples);
      // Around the limits and the rounding steps, and the values that are no numbers.
      const float specials[] = {0.0f,
                                -0.0f,
                                0.499999f,
                                0.5f,
                                -0.5f,
                                -0.4999995f,
                                1.5f,
                                -1.5f,
                                32766.5f,
                                32767.0f,
                                32767.5f,
                                -32768.0f,
                                -32768.5f,
                                -32769.0f,
                                1e10f,
                                -1e10f,
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
      std::vector<const float*> planes;
      for (int c = 0; c < channels; ++c) {
        Area& area = arena.buffer("plane", samples * 4 + 4);
        float* p = area.as<float>();
        for (int i = 0; i < samples; ++i) {
          p[i] = rng.oneIn(8) ? specials[rng.uniform(0, 18)]
                              : static_cast<float>(rng.uniform(-40000 * 64, 40000 * 64)) / 64.0f;
        }
        planes.push_back(p);
      }
      Area& out = arena.buffer("pcm", 2 * channels * samples + 2);
      out.compare(1, 2 * channels * samples);
      std::int16_t* pcm = out.as<std::int16_t>();
      return [=](const std::function<PcmSig>& f) { f(planes.data(), channels, samples, pcm); };
    };
    return e;
  };
  expectCompared(
      kernelcheck::checkFamily<PcmSig>("pcmS16", byLevel(&AacKernels::pcmS16), exerciser));
}

// The four-value dequantisation of codebooks 1 to 4 in SSE2 against its plain form, and both
// against the dequantisation table.
TEST(AacKernelLevels, FourValueDequantisationAgrees) {
  using FourSig = void(std::uint32_t, float, float, std::int32_t*, float*);
  const float two = smallDequantised()[16 + 2];
  EXPECT_EQ(two, dequantisedMagnitude(2));
  Exerciser<FourSig> e;
  e.trials = 256;
  e.prepare = [two](Arena& arena) {
    std::uint32_t packed = 0;
    for (int j = 0; j < 4; ++j)
      packed |= (static_cast<std::uint32_t>(arena.rng().uniform(-2, 2)) & 0xFFu) << (8 * j);
    const float gain = scaleFactorGain(arena.rng().uniform(0, 255));
    arena.note("packed", packed);
    Area& q = arena.buffer("quantised", 16);
    q.compare(1, 16);
    Area& x = arena.buffer("dequantised", 16);
    x.compare(1, 16);
    std::int32_t* qp = q.as<std::int32_t>();
    float* xp = x.as<float>();
    return [=](const std::function<FourSig>& f) { f(packed, gain, two, qp, xp); };
  };
  const std::function<FourSig> plain = PlainVec::dequantiseFour;
#if SENTRAVA_AAC_SSE2
  expectCompared(kernelcheck::check<FourSig>({"dequantiseFour", 1}, plain,
                                             std::function<FourSig>(Sse2Vec::dequantiseFour), e));
#endif
  // The plain form against the table: sign(v) |v|^(4/3) times the gain.
  for (int v = -2; v <= 2; ++v) {
    std::int32_t q[4];
    float x[4];
    const std::uint32_t packed = (static_cast<std::uint32_t>(v) & 0xFFu) * 0x01010101u;
    PlainVec::dequantiseFour(packed, 3.0f, two, q, x);
    EXPECT_EQ(q[3], v);
    EXPECT_EQ(x[3], smallDequantised()[16 + v] * 3.0f);
  }
}

// Every level converts as the writer's one-sample conversion does (the formats' rounding rule).
TEST(AacKernelLevels, SixteenBitPcmFollowsTheOneSampleConversion) {
  std::vector<float> in;
  for (float v = -33000.0f; v <= 33000.0f; v += 0.125f) in.push_back(v);
  for (float v : {0.499999f, -0.499999f, 0.4999995f, -0.4999995f, 1e9f, -1e9f}) in.push_back(v);
  std::vector<std::int16_t> want(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::uint8_t bytes[2];
    convertSample(in[i], AacSampleFormat::kS16Le, bytes);
    want[i] = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
  }
  for (int level = 0; level < kAacKernelLevels; ++level) {
    const auto l = static_cast<AacKernelLevel>(level);
    if (!aacKernelLevelAvailable(l)) continue;
    const float* plane = in.data();
    std::vector<std::int16_t> out(in.size());
    aacKernels(l).pcmS16(&plane, 1, static_cast<int>(in.size()), out.data());
    for (std::size_t i = 0; i < in.size(); ++i)
      ASSERT_EQ(out[i], want[i]) << "level " << level << " value " << in[i];
  }
}

using SbrDct4Sig = void(float*, int, const SbrTransformTables*);
using QmfWindowSig = void(const float*, const float*, float*);

Exerciser<SbrDct4Sig> sbrDct4Exerciser() {
  Exerciser<SbrDct4Sig> e;
  e.trials = 48;
  e.prepare = [](Arena& arena) {
    const int n = arena.trial() % 2 ? 32 : 64;
    arena.note("n", n);
    float* data = floats(arena, "data", n, Role::Compared);
    const SbrTransformTables* tables = &sbrTransformTables();
    return [=](const std::function<SbrDct4Sig>& f) { f(data, n, tables); };
  };
  return e;
}

// The SBR DCT-IV of 32 and 64 points at every level against the plain level, and the plain
// level (lane by lane) against the transforms' own dct4 (the same template on SSE2 vectors).
TEST(AacKernelLevels, SbrDct4LevelsAgree) {
  expectCompared(kernelcheck::checkFamily<SbrDct4Sig>(
      "sbrDct4", byLevel(&AacKernels::sbrDct4), [](int) { return sbrDct4Exerciser(); }));
  const std::function<SbrDct4Sig> scalar = [](float* data, int n,
                                              const SbrTransformTables* tables) {
    dct4(n, data, *tables);
  };
  const Outcome same = kernelcheck::check<SbrDct4Sig>(
      {"sbrDct4", 0}, scalar,
      std::function<SbrDct4Sig>(aacKernels(AacKernelLevel::kPlain).sbrDct4), sbrDct4Exerciser());
  EXPECT_TRUE(same.passed) << same.report;
  EXPECT_EQ(same.comparisons, 1);
}

// The synthesis window at every level against the plain level, and the plain level against
// the sum written out sample by sample.
TEST(AacKernelLevels, QmfSynthesisWindowLevelsAgree) {
  const auto exerciser = [](int) {
    Exerciser<QmfWindowSig> e;
    e.trials = 32;
    e.prepare = [](Arena& arena) {
      const float* v = floats(arena, "v", kQmfSynthesisWindowFloats, Role::Fixed);
      const float* c = arena.trial() % 2 ? qmfPrototype().c : floats(arena, "c", 640, Role::Fixed);
      float* out = floats(arena, "out", 64, Role::Compared);
      return [=](const std::function<QmfWindowSig>& f) { f(v, c, out); };
    };
    return e;
  };
  expectCompared(kernelcheck::checkFamily<QmfWindowSig>(
      "qmfWindow", byLevel(&AacKernels::qmfWindow), exerciser));
  const std::function<QmfWindowSig> written = [](const float* v, const float* c, float* out) {
    for (int n = 0; n < 64; ++n) {
      float sum = 0.0f;
      for (int i = 0; i < 5; ++i) {
        sum += v[256 * i + n] * c[128 * i + n];
        sum += v[256 * i + 192 + n] * c[128 * i + 64 + n];
      }
      out[n] = sum;
    }
  };
  const Outcome same = kernelcheck::check<QmfWindowSig>(
      {"qmfWindow", 0}, written,
      std::function<QmfWindowSig>(aacKernels(AacKernelLevel::kPlain).qmfWindow), exerciser(0));
  EXPECT_TRUE(same.passed) << same.report;
  EXPECT_EQ(same.comparisons, 1);
}

// The analysis window at every level against the plain level, and the plain level against the
// sum written out sample by sample.
TEST(AacKernelLevels, QmfAnalysisWindowLevelsAgree) {
  using Sig = void(const float*, const float*, float*);
  const auto exerciser = [](int) {
    Exerciser<Sig> e;
    e.trials = 32;
    e.prepare = [](Arena& arena) {
      const float* x = floats(arena, "x", kQmfAnalysisWindowFloats, Role::Fixed);
      const float* c =
          arena.trial() % 2 ? qmfPrototype().even : floats(arena, "c", 320, Role::Fixed);
      float* u = floats(arena, "u", 64, Role::Compared);
      return [=](const std::function<Sig>& f) { f(x, c, u); };
    };
    return e;
  };
  expectCompared(kernelcheck::checkFamily<Sig>(
      "qmfAnalysisWindow", byLevel(&AacKernels::qmfAnalysisWindow), exerciser));
  const std::function<Sig> written = [](const float* x, const float* c, float* u) {
    for (int n = 0; n < 64; ++n) {
      u[n] = x[n] * c[n] + x[n + 64] * c[n + 64] + x[n + 128] * c[n + 128] +
             x[n + 192] * c[n + 192] + x[n + 256] * c[n + 256];
    }
  };
  const Outcome same = kernelcheck::check<Sig>(
      {"qmfAnalysisWindow", 0}, written,
      std::function<Sig>(aacKernels(AacKernelLevel::kPlain).qmfAnalysisWindow), exerciser(0));
  EXPECT_TRUE(same.passed) << same.report;
  EXPECT_EQ(same.comparisons, 1);
}

// A whole high-quality synthesis slot at every level against the plain level, and the plain
// level against its steps written out: the scaling and the mask band by band, the plain
// DCT-IV, the two halves of v and the plain window.
TEST(AacKernelLevels, QmfSynthesisSlotLevelsAgree) {
  using Sig = void(const float*, const float*, const float*, float*, const float*, float*,
                   const SbrTransformTables*);
  const auto exerciser = [](int) {
    Exerciser<Sig> e;
    e.trials = 32;
    e.prepare = [](Arena& arena) {
      const float* xr = floats(arena, "xr", 64, Role::Fixed);
      const float* xi = floats(arena, "xi", 64, Role::Fixed);
      // Active bands from 0 to 64, the others cleared by the mask.
      const int active = arena.trial() % 3 == 0 ? 64 : arena.rng().uniform(0, 64);
      arena.note("active", active);
      Area& keepArea = arena.buffer("keep", 64 * static_cast<int>(sizeof(float)),
                                    kernelcheck::Placement{32, 0});
      float* keep = keepArea.as<float>();
      for (int k = 0; k < 64; ++k) {
        const std::uint32_t bits = k < active ? 0xffffffffu : 0u;
        std::memcpy(keep + k, &bits, sizeof(bits));
      }
      keepArea.setRole(0, 0, 1, 64 * static_cast<int>(sizeof(float)), Role::Fixed);
      // The ten blocks: the newest one written, the rest read by the window.
      Area& vArea = arena.buffer("v", kQmfSynthesisWindowFloats * static_cast<int>(sizeof(float)),
                                 kernelcheck::Placement{16, 4 * arena.rng().uniform(0, 3)});
      float* v = vArea.as<float>();
      for (int i = 0; i < kQmfSynthesisWindowFloats; ++i) v[i] = spectralValue(arena.rng());
      vArea.setRole(0, 0, 1, kQmfSynthesisWindowFloats * static_cast<int>(sizeof(float)),
                    Role::Fixed);
      vArea.setRole(0, 0, 1, 128 * static_cast<int>(sizeof(float)), Role::Compared);
      const float* c = arena.trial() % 2 ? qmfPrototype().c : floats(arena, "c", 640, Role::Fixed);
      float* out = floats(arena, "out", 64, Role::Compared);
      const SbrTransformTables* tables = &sbrTransformTables();
      return [=](const std::function<Sig>& f) { f(xr, xi, keep, v, c, out, tables); };
    };
    return e;
  };
  expectCompared(kernelcheck::checkFamily<Sig>(
      "qmfSynthesisSlot", byLevel(&AacKernels::qmfSynthesisSlot), exerciser));
  const std::function<Sig> written = [](const float* xr, const float* xi, const float* keep,
                                        float* v, const float* c, float* out,
                                        const SbrTransformTables* tables) {
    float p[64], q[64];
    for (int k = 0; k < 64; ++k) {
      std::uint32_t bits;
      std::memcpy(&bits, keep + k, sizeof(bits));
      p[k] = bits ? xr[k] * 0.03125f : 0.0f;
      q[63 - k] = bits ? xi[k] * 0.03125f : 0.0f;
    }
    dct4(64, p, *tables);
    dct4(64, q, *tables);
    for (int m = 0; m < 64; ++m) {
      const float qm = (m & 1) ? -q[m] : q[m];
      v[m] = qm - p[m];
      v[127 - m] = p[m] + qm;
    }
    aacKernels(AacKernelLevel::kPlain).qmfWindow(v, c, out);
  };
  const Outcome same = kernelcheck::check<Sig>(
      {"qmfSynthesisSlot", 0}, written,
      std::function<Sig>(aacKernels(AacKernelLevel::kPlain).qmfSynthesisSlot), exerciser(0));
  EXPECT_TRUE(same.passed) << same.report;
  EXPECT_EQ(same.comparisons, 1);
}

}  // namespace
}  // namespace sentrava::aac
