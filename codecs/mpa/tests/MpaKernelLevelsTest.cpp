// The synthesis kernels by level: every SSE2, AVX2 and AVX-512F member against the plain one, byte
// for byte, with the kernel-check harness (guards around every area, inputs unchanged, the other
// channel's samples of the PCM left alone). The levels do the same operations per slot in the
// same order and none fuses a multiply with an add, so no tolerance is needed: a single
// differing bit of a history value or a PCM sample fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <type_traits>
#include <vector>

#include "MpaKernels.h"
#include "MpaSynthesis.h"
#include "MpaTables.h"
#include "codectest/KernelCheck.h"
#include "cpu/CpuFeatures.h"

namespace sentrava::mpa {
namespace {

using kernelcheck::Area;
using kernelcheck::Arena;
using kernelcheck::Exerciser;
using kernelcheck::Outcome;
using kernelcheck::Role;

using SynthesizeSig = void(double*, const double*, int, const double*, const double*, uint8_t*,
                           int);
using UnroundedSig = void(double*, const double*, int, const double*, const double*, double*);

// A finite value of the sizes the filter meets: often 0, mostly within +-2 (scale factors reach
// 2), sometimes large enough to clip the PCM either way, sometimes tiny.
double sampleValue(kernelcheck::Rng& rng) {
  switch (rng.uniform(0, 11)) {
    case 0: return 0.0;
    case 1: return rng.uniform(-1000, 1000) * 8.0;
    case 2: return std::ldexp(double(rng.uniform(-1000, 1000)), -rng.uniform(40, 1060));
    default: return rng.uniform(-1 << 20, 1 << 20) / double(1 << 19);
  }
}

// The slot counts of a frame: Layer I (12), Layer II (36), and counts that leave a batch part
// full.
int slotsOf(Arena& arena) {
  static const int kSlots[] = {36, 12, 1, 3, 5, 7, 8, 9, 13, 17, 31, 35};
  const int t = arena.trial();
  return t < 12 ? kSlots[t] : arena.rng().uniform(1, 36);
}

template <class Sig>
std::vector<std::function<Sig>> byLevel(Sig* MpaKernels::*member) {
  std::vector<std::function<Sig>> members(kMpaKernelLevels);
  for (int level = 0; level < kMpaKernelLevels; ++level) {
    const auto l = MpaKernelLevel(level);
    if (mpaKernelLevelAvailable(l)) members[level] = mpaKernels(l).*member;
  }
  return members;
}

// The trials of both members: the rounded one writes PCM, the unrounded one the window's sums.
template <class Sig>
Exerciser<Sig> synthesisExerciser(const MpaSynthesis* tables) {
  constexpr bool kRounded = std::is_same_v<Sig, SynthesizeSig>;
  Exerciser<Sig> e;
  e.trials = 48;
  e.prepare = [tables](Arena& arena) {
    const int slots = slotsOf(arena);
    const int channels = arena.rng().uniform(1, 2);
    const int stride = 2 * channels;
    arena.note("slots", slots);
    arena.note("channels", channels);
    constexpr int kDouble = int(sizeof(double));
    // The history: 16 slots in, 16 out (compared), the frame's columns scratch.
    Area& history = arena.plane("history", 32, kMpaHistoryStride * kDouble, {},
                                kernelcheck::Placement{64, 8 * arena.rng().uniform(0, 7)});
    for (int n = 0; n < 32; ++n)
      for (int c = 0; c < kMpaHistoryStride; ++c)
        history.as<double>(n)[c] = c < kMpaHistorySlots ? sampleValue(arena.rng()) : 0.0;
    history.setRole(0, 0, 32, kMpaHistoryStride * kDouble, Role::Scratch);
    history.setRole(0, 0, 32, kMpaHistorySlots * kDouble, Role::Compared);
    // The samples; the columns behind the frame hold any bytes (NaN included): they must not
    // reach the output.
    Area& samples = arena.plane("samples", 32, kMpaSlotStride * kDouble, {},
                                kernelcheck::Placement{64, 8 * arena.rng().uniform(0, 7)});
    samples.fill(kernelcheck::Fill::Random, arena.rng());
    for (int k = 0; k < 32; ++k)
      for (int s = 0; s < slots; ++s) samples.as<double>(k)[s] = sampleValue(arena.rng());
    // The real tables.
    Area& factors = arena.buffer("factors", 31 * kDouble);
    std::memcpy(factors.origin(), tables->splitFactors, 31 * sizeof(double));
    Area& window = arena.buffer("window", 512 * kDouble);
    std::memcpy(window.origin(), kMpaSynthesisWindow.data(), 512 * sizeof(double));
    double* h = history.as<double>();
    const double* x = samples.as<double>();
    const double* f = factors.as<double>();
    const double* d = window.as<double>();
    if constexpr (kRounded) {
      // The PCM: this channel's samples compared, the other channel's must stay.
      Area& pcm = arena.buffer("pcm", 32 * slots * stride);
      pcm.fill(kernelcheck::Fill::Random, arena.rng());
      const int channel = channels == 2 ? arena.rng().uniform(0, 1) : 0;
      for (int i = 0; i < 32 * slots; ++i)
        pcm.setRole(0, i * stride + 2 * channel, 1, 2, Role::Compared);
      arena.note("channel", channel);
      uint8_t* out = pcm.origin() + 2 * channel;
      return std::function<void(const std::function<Sig>&)>(
          [=](const std::function<Sig>& member) { member(h, x, slots, f, d, out, stride); });
    } else {
      Area& sums = arena.buffer("sums", 32 * slots * kDouble);
      sums.compare(1, 32 * slots * kDouble);
      double* y = sums.as<double>();
      return std::function<void(const std::function<Sig>&)>(
          [=](const std::function<Sig>& member) { member(h, x, slots, f, d, y); });
    }
  };
  return e;
}

int wideLevels() {
  int wide = 0;
  for (int level = 1; level < kMpaKernelLevels; ++level)
    wide += mpaKernelLevelAvailable(MpaKernelLevel(level)) ? 1 : 0;
  return wide;
}

// Each level's cap of the processor word makes it the best level wherever the machine has it.
TEST(MpaKernelLevels, EachCapSelectsItsLevel) {
  for (int l = 0; l < kMpaKernelLevels; ++l) {
    const auto level = MpaKernelLevel(l);
    if (!mpaKernelLevelAvailable(level)) continue;
    colconv_set_cpu_feature_mask(mpaKernelLevelCap(level));
    EXPECT_EQ(mpaBestKernelLevel(), level) << l;
    colconv_set_cpu_feature_mask(~0u);
  }
}

// The PCM (and the history handed to the next frame) of every level, byte for byte.
TEST(MpaKernelLevels, SynthesisLevelsAgreeWithThePlainLevel) {
  MpaSynthesis tables;
  tables.init();
  const Outcome outcome = kernelcheck::checkFamily<SynthesizeSig>(
      "synthesize", byLevel(&MpaKernels::synthesize),
      [&](int) { return synthesisExerciser<SynthesizeSig>(&tables); });
  EXPECT_TRUE(outcome.passed) << outcome.report;
  EXPECT_EQ(outcome.comparisons, wideLevels()) << outcome.summary();
  std::printf("[ levels   ] %s\n", outcome.summary().c_str());
}

// The window's sums before the rounding, to the last bit: a level whose arithmetic differed
// anywhere (a fused multiply-add, another order) fails here, where the rounded PCM would hide
// it almost always.
TEST(MpaKernelLevels, UnroundedSumsAgreeToTheLastBit) {
  MpaSynthesis tables;
  tables.init();
  const Outcome outcome = kernelcheck::checkFamily<UnroundedSig>(
      "synthesizeUnrounded", byLevel(&MpaKernels::synthesizeUnrounded),
      [&](int) { return synthesisExerciser<UnroundedSig>(&tables); });
  EXPECT_TRUE(outcome.passed) << outcome.report;
  EXPECT_EQ(outcome.comparisons, wideLevels()) << outcome.summary();
  std::printf("[ levels   ] %s\n", outcome.summary().c_str());
}

// The rounded member is the unrounded one followed by floor(32768 y + 0.5), clipped.
TEST(MpaKernelLevels, RoundedIsTheUnroundedSumsRounded) {
  MpaSynthesis tables;
  tables.init();
  kernelcheck::Rng rng(0x51);
  for (int level = 0; level < kMpaKernelLevels; ++level) {
    if (!mpaKernelLevelAvailable(MpaKernelLevel(level))) continue;
    const MpaKernels& k = mpaKernels(MpaKernelLevel(level));
    std::vector<double> h1(32 * kMpaHistoryStride), samples(32 * kMpaSlotStride, 0.0);
    for (double& v : h1) v = sampleValue(rng);
    for (double& v : samples) v = sampleValue(rng);
    std::vector<double> h2 = h1, y(32 * 36);
    std::vector<int16_t> pcm(32 * 36);
    k.synthesize(h1.data(), samples.data(), 36, tables.splitFactors, kMpaSynthesisWindow.data(),
                 reinterpret_cast<uint8_t*>(pcm.data()), 2);
    k.synthesizeUnrounded(h2.data(), samples.data(), 36, tables.splitFactors,
                          kMpaSynthesisWindow.data(), y.data());
    int clipped = 0;
    for (int i = 0; i < 32 * 36; ++i) {
      const double v = std::min(32767.0, std::max(-32768.0, std::floor(32768.0 * y[i] + 0.5)));
      clipped += std::fabs(v) >= 32767.0;
      ASSERT_EQ(pcm[i], int16_t(v)) << "level " << level << ", value " << i;
    }
    EXPECT_GT(clipped, 0) << "level " << level;
    EXPECT_EQ(0, std::memcmp(h1.data(), h2.data(), kMpaHistorySlots * sizeof(double)));
  }
}

// The plain level against the standard's own formulation, slot by slot: the 64-value vector V
// from the cosine matrix N[i][k] = cos((16 + i)(2k + 1) pi / 64) in a FIFO of 1024 values, the
// vector U of 512 values from it, the window and the sum of 16 terms (ISO/IEC 11172-3 Annex A),
// in long double. The plain level is within 1 LSB of it over several frames of random samples.
TEST(MpaKernelLevels, PlainLevelFollowsTheStandardsSynthesis) {
  MpaSynthesis tables;
  tables.init();
  const MpaKernels& plain = mpaKernels(MpaKernelLevel::kPlain);
  kernelcheck::Rng rng(0x4D5041);
  std::vector<double> history(32 * kMpaHistoryStride, 0.0);
  std::vector<long double> fifo(1024, 0.0L);
  const long double pi = 3.14159265358979323846264338327950288L;
  const double* d = kMpaSynthesisWindow.data();
  int worst = 0;
  for (int frame = 0; frame < 6; ++frame) {
    const int slots = frame % 3 == 1 ? 12 : 36;
    std::vector<double> samples(32 * kMpaSlotStride, 0.0);
    for (int k = 0; k < 32; ++k)
      for (int s = 0; s < slots; ++s)
        samples[k * kMpaSlotStride + s] = rng.uniform(-1 << 20, 1 << 20) / double(1 << 21);
    std::vector<int16_t> pcm(32 * slots);
    plain.synthesize(history.data(), samples.data(), slots, tables.splitFactors, d,
                     reinterpret_cast<uint8_t*>(pcm.data()), 2);
    for (int s = 0; s < slots; ++s) {
      for (int i = 1023; i >= 64; --i) fifo[i] = fifo[i - 64];
      for (int i = 0; i < 64; ++i) {
        long double v = 0;
        for (int k = 0; k < 32; ++k)
          v += std::cos((16 + i) * (2 * k + 1) * pi / 64) * samples[k * kMpaSlotStride + s];
        fifo[i] = v;
      }
      long double u[512];
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 32; ++j) {
          u[64 * i + j] = fifo[128 * i + j];
          u[64 * i + 32 + j] = fifo[128 * i + 96 + j];
        }
      for (int j = 0; j < 32; ++j) {
        long double y = 0;
        for (int i = 0; i < 16; ++i) y += u[j + 32 * i] * d[j + 32 * i];
        long double v = std::floor(32768 * y + 0.5L);
        v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
        const int diff = std::abs(int(v) - pcm[32 * s + j]);
        worst = diff > worst ? diff : worst;
      }
    }
  }
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace sentrava::mpa
