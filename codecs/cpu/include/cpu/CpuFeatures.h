// The processor word: which instruction sets the converter, the video decoders and the audio
// decoders may use, each for its own choice of kernel level.
#pragma once

#include <cstdint>

enum ColconvCpuBit : uint32_t {
  kColconvCpuDetected = 0x0001,   // detection ran to its end
  kColconvCpuStdLeaves = 0x0002,  // leaf 1 was read
  kColconvCpuExtLeaves = 0x0004,  // leaf 0x80000001 was read
  kColconvCpuTsc = 0x0010,
  kColconvCpuMmx = 0x0020,
  kColconvCpuCmov = 0x0040,
  kColconvCpu3DNow = 0x0080,
  kColconvCpu3DNowExt = 0x0100,
  kColconvCpuMmxExt = 0x0200,  // SSE, or AMD's MMX extensions
  kColconvCpuSse = 0x0400,
  kColconvCpuAmdK6 = 0x0800,  // AMD family 5, model 8 stepping 8 and later
  kColconvCpuMtrr = 0x1000,
  kColconvCpuSse2 = 0x2000,
  kColconvCpuHyperThreading = 0x4000,
  kColconvCpuSse3 = 0x8000,
  // The wide levels count only where the system saves their registers (XCR0), as well as the
  // processor having them.
  kColconvCpuAvx = 0x10000,      // and the system saves YMM
  kColconvCpuAvx2 = 0x20000,     // leaf 7 EBX bit 5, with kColconvCpuAvx
  kColconvCpuFma = 0x40000,      // leaf 1 ECX bit 12, with kColconvCpuAvx
  kColconvCpuAvx512f = 0x80000,  // leaf 7 EBX bit 16, and the system saves ZMM and opmasks
  kColconvCpuSsse3 = 0x100000,   // leaf 1 ECX bit 9 (the H.264 decoder's SSSE3 kernels)
};

// What CPUID reported, as far as the processor word needs it.
struct ColconvCpuidReport {
  uint32_t maxStandardLeaf = 0;  // leaf 0 EAX
  char vendor[12] = {};          // leaf 0 EBX, EDX, ECX
  uint32_t leaf1Eax = 0, leaf1Ecx = 0, leaf1Edx = 0;
  uint32_t maxExtendedLeaf = 0;  // leaf 0x80000000 EAX
  uint32_t ext1Edx = 0;          // leaf 0x80000001 EDX
  uint32_t leaf7Ebx = 0;         // leaf 7 subleaf 0 EBX (when leaf 7 exists)
  uint64_t xcr0 = 0;             // XGETBV 0 (when leaf 1 ECX reports OSXSAVE)
};

// The processor word of a CPUID report (pure; the leaves not reached are not looked at).
uint32_t colconv_cpu_features_from(const ColconvCpuidReport& report);

// The processor word of this processor, ANDed with the process-wide feature mask. CPUID is read
// once per process, so a call costs a few loads (the SSE2 level's RGB rows ask on every row
// whether to run their AVX2 form); safe on any thread.
uint32_t colconv_detect_cpu();

// Process-wide mask applied by colconv_detect_cpu (all ones by default). Tests and benchmarks
// use it to force a lower SIMD level on one machine: 0x0001 leaves only the plain level,
// kColconvCpuMmx the MMX level, kColconvCpuMmx | kColconvCpuMmxExt the MMX-ext level.
// Bit 0x0001 always stays set. Converters read it when they are created; the SSE2 level's RGB
// rows on every call (clearing kColconvCpuAvx2 keeps them to SSE2; the bytes are the same).
void colconv_set_cpu_feature_mask(uint32_t mask);

// Process-wide override of the detected word (0, the default, switches it off): while set,
// colconv_detect_cpu returns this word (bit 0x0001 always set) instead of what CPUID reports,
// ANDed with the mask. Tests use it to reach levels whose bits this processor does not report
// (3DNow! 0x0080 on every current processor); give it only bits whose kernels can run here.
void colconv_set_cpu_feature_override(uint32_t word);
