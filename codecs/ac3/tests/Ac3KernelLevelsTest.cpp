// The transform kernels by level: every vector member against the plain member with the
// kernel-check harness (guards around every area, inputs unchanged), on random coefficients of
// the decoder's range and on edge inputs; and whole streams decoded at every level.
//
// The vector level uses fused multiply-adds, which round once where the plain level rounds
// twice, so its results may differ in the last bits. The candidate is therefore checked through
// a tolerance: after it ran, each of its outputs within the bound of the plain level's value is
// replaced by that value, and the harness then compares bytes, so a value outside the bound is
// reported as the first differing byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <functional>
#include <vector>

#include "Ac3Kernels.h"
#include "Ac3Syntax.h"
#include "Ac3TestSupport.h"
#include "Ac3Transform.h"
#include "codectest/KernelCheck.h"
#include "cpu/CpuFeatures.h"

namespace sentrava::ac3 {
namespace {

using kernelcheck::Arena;
using kernelcheck::Exerciser;
using kernelcheck::Outcome;
using kernelcheck::Role;

using InverseSig = void(const double*, double*);
using OverlapSig = void(const double*, double*, double*, int);

const Ac3Transform& tables() {
  static const Ac3Transform t = [] {
    Ac3Transform x;
    x.init(Ac3KernelLevel::kPlain);
    return x;
  }();
  return t;
}

// A coefficient as the decoder makes them: a mantissa in -1 .. 1 times 2^-exponent
// (exponents 0 to 24), times a gain up to 2^4 (dynamic range and output gain); some zeros.
double coefficient(kernelcheck::Rng& rng) {
  if (rng.oneIn(6)) return 0.0;
  const double mantissa = double(rng.uniform(-(1 << 20), 1 << 20)) / double(1 << 20);
  return std::ldexp(mantissa, rng.uniform(-24, 4));
}

// The kind of input of a trial (named in its report).
int inputKind(Arena& arena) { return arena.trial() < 4 ? arena.trial() : 4; }

// The edge inputs of a trial: all zero, one impulse, every value at the largest magnitude with
// random signs, or alternating signs; otherwise random.
void fillCoefficients(Arena& arena, double* p, int count) {
  kernelcheck::Rng& rng = arena.rng();
  const int kind = inputKind(arena);
  for (int i = 0; i < count; ++i) {
    switch (kind) {
      case 0: p[i] = 0.0; break;
      case 1: p[i] = i == 37 ? 1.0 : 0.0; break;
      case 2: p[i] = rng.oneIn(2) ? 16.0 : -16.0; break;
      case 3: p[i] = (i & 1) ? -1.0 : 1.0; break;
      default: p[i] = coefficient(rng);
    }
  }
}

double* doubles(Arena& arena, const char* name, int count, Role role) {
  kernelcheck::Area& area = arena.buffer(name, count * int(sizeof(double)),
                                         kernelcheck::Placement{32, 8 * arena.rng().uniform(0, 3)});
  double* p = area.as<double>();
  fillCoefficients(arena, p, count);
  area.setRole(0, 0, 1, count * int(sizeof(double)), role);
  return p;
}

// Replaces each of `got` within `bound` of the reference's value by that value.
void snap(double* got, const double* want, int count, double bound) {
  for (int i = 0; i < count; ++i)
    if (std::fabs(got[i] - want[i]) <= bound) got[i] = want[i];
}

double sumOfMagnitudes(const double* p, int count) {
  double s = 0;
  for (int i = 0; i < count; ++i) s += std::fabs(p[i]);
  return s;
}

// The level's member, and for the vector levels the same member seen through the tolerance.
// Transform bound: each output is a sum of the 128 (or 64) twiddled inputs passed through the
// FFT's 7 stages and the two twiddles, every factor of magnitude at most 1, so every
// intermediate is at most the inputs' sum of magnitudes S, and each of the ~10 rounding steps
// on the way adds at most an ulp of S per path: 32 * 2^-52 * S covers that (1e-14 S, far below
// the 60 dB the output is held to).
std::function<InverseSig> inverseMember(Ac3KernelLevel level, bool shortPair) {
  const Ac3Kernels& k = ac3Kernels(level);
  const auto member = shortPair ? k.inverseShortPair : k.inverseLong;
  if (level == Ac3KernelLevel::kPlain)
    return [member](const double* in, double* out) { member(tables(), in, out); };
  const auto reference = shortPair ? ac3InverseShortPairPlain : ac3InverseLongPlain;
  return [member, reference](const double* in, double* out) {
    member(tables(), in, out);
    double want[256];
    reference(tables(), in, want);
    snap(out, want, 256, 32 * std::ldexp(1.0, -52) * sumOfMagnitudes(in, 256));
  };
}

// Overlap bound: each output is 2 (x w + y w') with |w|, |w'| <= 1, clamped; the fused form
// rounds twice where the plain form rounds three times, so the two differ by at most 3 ulps of
// 2 (|x| + |y|) <= 4 M (M the largest input magnitude); clamping only narrows a difference.
std::function<OverlapSig> overlapMember(Ac3KernelLevel level) {
  const auto member = ac3Kernels(level).overlap;
  if (level == Ac3KernelLevel::kPlain)
    return [member](const double* current, double* delay, double* out, int stride) {
      member(tables(), current, delay, out, stride);
    };
  return [member](const double* current, double* delay, double* out, int stride) {
    double delayBefore[128];
    std::memcpy(delayBefore, delay, sizeof delayBefore);
    member(tables(), current, delay, out, stride);
    double want[256 * 6], delayWant[128];
    std::memcpy(delayWant, delayBefore, sizeof delayWant);
    ac3OverlapPlain(tables(), current, delayWant, want, 1);
    double largest = 0;
    for (int i = 0; i < 256; ++i) largest = std::max(largest, std::fabs(current[i]));
    for (double v : delayBefore) largest = std::max(largest, std::fabs(v));
    const double bound = 12 * std::ldexp(1.0, -53) * 4 * largest;
    for (int i = 0; i < 256; ++i)
      if (std::fabs(out[i * stride] - want[i]) <= bound) out[i * stride] = want[i];
  };
}

// Six channels at once: the same bound per value as the single overlap.
using OverlapSixSig = void(const double* const*, double* const*, double*);

std::function<OverlapSixSig> overlapSixMember(Ac3KernelLevel level) {
  const auto member = ac3Kernels(level).overlapSix;
  if (level == Ac3KernelLevel::kPlain)
    return [member](const double* const* current, double* const* delay, double* out) {
      member(tables(), current, delay, out);
    };
  return [member](const double* const* current, double* const* delay, double* out) {
    double delayBefore[6][128];
    for (int s = 0; s < 6; ++s) std::memcpy(delayBefore[s], delay[s], sizeof delayBefore[s]);
    member(tables(), current, delay, out);
    double want[256 * 6];
    double largest = 0;
    for (int s = 0; s < 6; ++s) {
      double delayWant[128];
      std::memcpy(delayWant, delayBefore[s], sizeof delayWant);
      ac3OverlapPlain(tables(), current[s], delayWant, want + s, 6);
      for (int i = 0; i < 256; ++i) largest = std::max(largest, std::fabs(current[s][i]));
      for (double v : delayBefore[s]) largest = std::max(largest, std::fabs(v));
    }
    snap(out, want, 256 * 6, 12 * std::ldexp(1.0, -53) * 4 * largest);
  };
}

template <class Sig>
std::vector<std::function<Sig>> byLevel(
    const std::function<std::function<Sig>(Ac3KernelLevel)>& of) {
  std::vector<std::function<Sig>> members(kAc3KernelLevels);
  for (int level = 0; level < kAc3KernelLevels; ++level) {
    const auto l = Ac3KernelLevel(level);
    if (ac3KernelLevelAvailable(l)) members[std::size_t(level)] = of(l);
  }
  return members;
}

void expectCompared(const Outcome& outcome) {
  EXPECT_TRUE(outcome.passed) << outcome.report;
  if (ac3KernelLevelAvailable(Ac3KernelLevel::kAvx2)) {
    EXPECT_GT(outcome.comparisons, 0) << outcome.summary();
  }
  std::printf("[ levels   ] %s\n", outcome.summary().c_str());
}

TEST(Ac3KernelLevels, InverseTransformLevelsAgree) {
  for (const bool shortPair : {false, true}) {
    const auto exerciser = [](int) {
      Exerciser<InverseSig> e;
      e.trials = 48;
      e.prepare = [](Arena& arena) {
        arena.note("input kind", inputKind(arena));
        const double* coefs = doubles(arena, "coefficients", 256, Role::Fixed);
        double* out = doubles(arena, "layout", 256, Role::Compared);
        return [=](const std::function<InverseSig>& f) { f(coefs, out); };
      };
      return e;
    };
    expectCompared(kernelcheck::checkFamily<InverseSig>(
        shortPair ? "inverseShortPair" : "inverseLong",
        byLevel<InverseSig>([shortPair](Ac3KernelLevel l) { return inverseMember(l, shortPair); }),
        exerciser));
  }
}

TEST(Ac3KernelLevels, OverlapLevelsAgree) {
  const auto exerciser = [](int) {
    Exerciser<OverlapSig> e;
    e.trials = 48;
    e.prepare = [](Arena& arena) {
      arena.note("input kind", inputKind(arena));
      const int stride = arena.rng().pick({1, 6, 2});
      arena.note("stride", stride);
      const double* current = doubles(arena, "current", 256, Role::Fixed);
      double* delay = doubles(arena, "delay", 128, Role::Compared);
      kernelcheck::Area& area = arena.buffer("out", 256 * stride * int(sizeof(double)));
      double* out = area.as<double>();
      for (int i = 0; i < 256; ++i)
        area.setRole(0, i * stride * int(sizeof(double)), 1, int(sizeof(double)), Role::Compared);
      return [=](const std::function<OverlapSig>& f) { f(current, delay, out, stride); };
    };
    return e;
  };
  expectCompared(kernelcheck::checkFamily<OverlapSig>("overlap", byLevel<OverlapSig>(overlapMember),
                                                      exerciser));
}

TEST(Ac3KernelLevels, SixSlotOverlapLevelsAgree) {
  const auto exerciser = [](int) {
    Exerciser<OverlapSixSig> e;
    e.trials = 32;
    e.prepare = [](Arena& arena) {
      arena.note("input kind", inputKind(arena));
      std::vector<const double*> current;
      std::vector<double*> delay;
      for (int s = 0; s < 6; ++s) {
        current.push_back(doubles(arena, "current", 256, Role::Fixed));
        delay.push_back(doubles(arena, "delay", 128, Role::Compared));
      }
      double* out = doubles(arena, "out", 256 * 6, Role::Compared);
      return [=](const std::function<OverlapSixSig>& f) { f(current.data(), delay.data(), out); };
    };
    return e;
  };
  expectCompared(kernelcheck::checkFamily<OverlapSixSig>(
      "overlapSix", byLevel<OverlapSixSig>(overlapSixMember), exerciser));
  // The plain member is six single overlaps, slot by slot.
  const Ac3Transform& t = tables();
  std::vector<double> current(6 * 256), delay(6 * 128), delayCopy, out(256 * 6), each(256 * 6);
  for (std::size_t i = 0; i < current.size(); ++i) current[i] = std::sin(0.37 * double(i));
  for (std::size_t i = 0; i < delay.size(); ++i) delay[i] = std::cos(0.11 * double(i));
  delayCopy = delay;
  const double* c[6];
  double* d[6];
  for (int s = 0; s < 6; ++s) c[s] = current.data() + 256 * s, d[s] = delay.data() + 128 * s;
  ac3OverlapSixPlain(t, c, d, out.data());
  for (int s = 0; s < 6; ++s)
    ac3OverlapPlain(t, c[s], delayCopy.data() + 128 * s, each.data() + s, 6);
  EXPECT_EQ(out, each);
  EXPECT_EQ(delay, delayCopy);
}

using DitherSig = void(uint32_t, int, const uint8_t*, double*, int);

// The full-rate dither has no addition to fuse: every level gives the plain level's bits. The
// trials cover empty runs, whole channels (first 0, 256 bins), runs that end at bin 256, the
// generator's states 0 and 65535, and the exponents 0 and 24.
TEST(Ac3KernelLevels, FullRateDitherLevelsAgree) {
  const auto exerciser = [](int) {
    Exerciser<DitherSig> e;
    e.trials = 64;
    e.prepare = [](Arena& arena) {
      kernelcheck::Rng& rng = arena.rng();
      const int trial = arena.trial();
      const uint32_t state = trial == 1   ? 0u
                             : trial == 2 ? 65535u
                                          : uint32_t(rng.uniform(0, 65535));
      const int first = trial < 3 ? 0 : rng.uniform(0, 256);
      const int n = trial == 0     ? 0
                    : trial < 3    ? 256 - first
                    : rng.oneIn(4) ? 256 - first
                                   : rng.uniform(0, 256 - first);
      arena.note("state", state);
      arena.note("first", first);
      arena.note("bins", n);
      kernelcheck::Area& ea = arena.buffer("exponents", 256);
      uint8_t* exps = ea.as<uint8_t>();
      for (int i = 0; i < 256; ++i)
        exps[i] = uint8_t(trial == 1 ? 0 : trial == 2 ? 24 : rng.uniform(0, 24));
      ea.setRole(0, 0, 1, 256, Role::Fixed);
      double* out = doubles(arena, "coefficients", 256, Role::Compared);
      return [=](const std::function<DitherSig>& f) { f(state, first, exps, out, n); };
    };
    return e;
  };
  expectCompared(kernelcheck::checkFamily<DitherSig>(
      "fullRateDither", byLevel<DitherSig>([](Ac3KernelLevel l) {
        return std::function<DitherSig>(ac3Kernels(l).fullRateDither);
      }),
      exerciser));
}

// The plain member against one draw of the generator per bin (nextAc3Dither): after `first`
// draws, n values times 0.707106781 and 2^-exponent, bit for bit.
TEST(Ac3KernelLevels, FullRateDitherIsOneDrawPerBin) {
  kernelcheck::Rng rng(0xD17E);
  for (int trial = 0; trial < 40; ++trial) {
    const uint32_t state = trial == 0 ? 1u : uint32_t(rng.uniform(0, 65535));
    const int first = trial == 0 ? 0 : rng.uniform(0, 255);
    const int n = 256 - first;
    uint8_t exps[256];
    for (uint8_t& e : exps) e = uint8_t(rng.uniform(0, 24));
    double got[256];
    ac3FullRateDitherPlain(state, first, exps, got, n);
    uint16_t s = uint16_t(state);
    for (int i = 0; i < first; ++i) nextAc3Dither(&s);
    for (int k = 0; k < n; ++k) {
      const double want = std::ldexp(nextAc3Dither(&s) * 0.707106781, -int(exps[k]));
      ASSERT_EQ(got[k], want) << "state " << state << " first " << first << " bin " << k;
    }
  }
}

// Restores the full processor word when a test ends.
struct FullWordAtExit {
  ~FullWordAtExit() { colconv_set_cpu_feature_mask(~0u); }
};

// Every fixture stream (and the 5.1 stream mixed down to two channels) decoded with the
// processor word lowered to the plain level, then at the best level: the same PCM to within
// rounding (the dither generator is the same at every level).
TEST(Ac3KernelLevels, StreamsDecodeAlikeAtEveryLevel) {
  CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", "manifest.txt");
  const std::string dir = codectest::fixtureFolder("AC3_FIXTURES");
  std::ifstream manifest(dir + "/manifest.txt");
  std::vector<std::pair<std::string, int>> cases;  // name, output mode (-1 follow the stream)
  std::string name;
  int channels = 0;
  while (manifest >> name >> channels) cases.emplace_back(name, -1);
  ASSERT_GE(cases.size(), 19u);
  cases.emplace_back("s51", 2);
  FullWordAtExit restore;
  for (const auto& [stream, mode] : cases) {
    const test::Bytes bytes = test::readFile(dir + "/" + stream + ".ac3");
    ASSERT_FALSE(bytes.empty()) << stream;
    const auto adjust = [mode = mode](Ac3Params& p) {
      p.setU8(kSampleFormat, 3);
      if (mode >= 0) {
        p.setU8(kFollowStream, 0);
        p.setU8(kChannelMapMode, 1);
        const uint8_t map[6] = {1, 0, 2, 0, 0, 0};  // L to slot 0, R to slot 1
        for (int i = 0; i < 6; ++i) p.setU8(kChannelMap + i, map[i]);
        p.setU8(kOutputMode, uint8_t(mode));
        p.setU8(kOutputLfe, 0);
        p.setU8(kOutputChannels, 2);
      }
    };
    colconv_set_cpu_feature_mask(kColconvCpuDetected);
    ASSERT_EQ(ac3BestKernelLevel(), Ac3KernelLevel::kPlain);
    const auto plain = test::valuesOf<double>(test::decodeStream(bytes, adjust).pcm);
    colconv_set_cpu_feature_mask(~0u);
    const auto best = test::valuesOf<double>(test::decodeStream(bytes, adjust).pcm);
    ASSERT_EQ(plain.size(), best.size()) << stream;
    ASSERT_FALSE(plain.empty()) << stream;
    double worst = 0;
    for (std::size_t i = 0; i < plain.size(); ++i)
      worst = std::max(worst, std::fabs(plain[i] - best[i]));
    EXPECT_LE(worst, 1e-12) << stream << " mode " << mode;
    std::printf("[ levels   ] %s%s: largest difference %.3g\n", stream.c_str(),
                mode >= 0 ? " mixed to two" : "", worst);
  }
}

}  // namespace
}  // namespace sentrava::ac3
