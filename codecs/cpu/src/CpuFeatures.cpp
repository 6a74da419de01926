#include "cpu/CpuFeatures.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

std::atomic<uint32_t> g_featureMask{0xFFFFFFFFu};
std::atomic<uint32_t> g_featureOverride{0};

constexpr uint32_t bit(uint32_t value, int n) { return (value >> n) & 1u; }

}  // namespace

uint32_t colconv_cpu_features_from(const ColconvCpuidReport& r) {
  uint32_t word = 0;
  if (r.maxStandardLeaf != 0) {
    word |= kColconvCpuStdLeaves;
    const uint32_t edx = r.leaf1Edx;
    if (bit(edx, 4)) word |= kColconvCpuTsc;
    if (bit(edx, 23)) word |= kColconvCpuMmx;
    if (bit(edx, 15)) word |= kColconvCpuCmov;
    if (bit(edx, 25)) word |= kColconvCpuMmxExt | kColconvCpuSse;
    if (bit(edx, 12)) word |= kColconvCpuMtrr;
    if (bit(edx, 26)) word |= kColconvCpuSse2;
    if (bit(edx, 28)) word |= kColconvCpuHyperThreading;
    if (bit(r.leaf1Ecx, 0)) word |= kColconvCpuSse3;
    if (bit(r.leaf1Ecx, 9)) word |= kColconvCpuSsse3;
    // AVX needs the processor's bit, OSXSAVE and the system saving XMM and YMM (XCR0 bits 1
    // and 2); AVX-512 also the opmask and both ZMM halves (bits 5 to 7).
    const bool ymm = bit(r.leaf1Ecx, 27) && (r.xcr0 & 0x6u) == 0x6u;
    if (ymm && bit(r.leaf1Ecx, 28)) {
      word |= kColconvCpuAvx;
      if (bit(r.leaf1Ecx, 12)) word |= kColconvCpuFma;
      if (r.maxStandardLeaf >= 7) {
        if (bit(r.leaf7Ebx, 5)) word |= kColconvCpuAvx2;
        if (bit(r.leaf7Ebx, 16) && (r.xcr0 & 0xE6u) == 0xE6u) word |= kColconvCpuAvx512f;
      }
    }

    if (r.maxExtendedLeaf > 0x80000000u) {
      word |= kColconvCpuExtLeaves;
      if (bit(r.ext1Edx, 31)) word |= kColconvCpu3DNow;
      if (std::memcmp(r.vendor, "AuthenticAMD", 12) == 0) {
        if (bit(r.ext1Edx, 30)) word |= kColconvCpu3DNowExt;
        if (!(word & kColconvCpu3DNowExt) && bit(r.ext1Edx, 22)) word |= kColconvCpuMmxExt;
        const uint32_t signature = r.leaf1Eax & 0xFFFu;
        if (signature >= 0x588 && signature <= 0x5FF) word |= kColconvCpuAmdK6;
      }
    }
  }
  return word | kColconvCpuDetected;
}

namespace {

// What CPUID reports here, decoded. It does not change while the process runs, so it is read
// once: the SSE2 level's rows look at the processor word on every call (RgbRowsSimd.cpp).
uint32_t readCpuidWord() {
  ColconvCpuidReport report;
#if defined(__x86_64__) || defined(__i386__)
  // Every x86-64 processor has CPUID, so the identification instruction cannot fault here.
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  report.maxStandardLeaf = a;
  std::memcpy(report.vendor, &b, 4);
  std::memcpy(report.vendor + 4, &d, 4);
  std::memcpy(report.vendor + 8, &c, 4);
  if (report.maxStandardLeaf != 0) {
    __cpuid(1, a, b, c, d);
    report.leaf1Eax = a;
    report.leaf1Ecx = c;
    report.leaf1Edx = d;
    if (report.maxStandardLeaf >= 7) {
      __cpuid_count(7, 0, a, b, c, d);
      report.leaf7Ebx = b;
    }
    if (bit(report.leaf1Ecx, 27)) {
      // OSXSAVE: XGETBV is enabled. Its encoding, so that no target option is needed.
      uint32_t lo = 0, hi = 0;
      __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
      report.xcr0 = uint64_t(hi) << 32 | lo;
    }
    __cpuid(0x80000000u, a, b, c, d);
    report.maxExtendedLeaf = a;
    if (report.maxExtendedLeaf > 0x80000000u) {
      __cpuid(0x80000001u, a, b, c, d);
      report.ext1Edx = d;
    }
  }
#endif
  return colconv_cpu_features_from(report);
}

}  // namespace

uint32_t colconv_detect_cpu() {
  const uint32_t mask = g_featureMask.load(std::memory_order_relaxed);
  if (const uint32_t forced = g_featureOverride.load(std::memory_order_relaxed))
    return (forced | kColconvCpuDetected) & mask;
  static const uint32_t detected = readCpuidWord();
  return detected & mask;
}

void colconv_set_cpu_feature_mask(uint32_t mask) {
  g_featureMask.store(mask | kColconvCpuDetected, std::memory_order_relaxed);
}

void colconv_set_cpu_feature_override(uint32_t word) {
  g_featureOverride.store(word, std::memory_order_relaxed);
}
