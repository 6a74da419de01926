// Format table, processor word, aligned blocks and converter contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConverterContext.h"
#include "convert/ColourConverter.h"

namespace {

uint32_t fcc(const char* s) { return colconv_fourcc(s[0], s[1], s[2], s[3]); }

TEST(PixelFormats, EveryListedFourccHasItsIndex) {
  const std::pair<const char*, int> listed[] = {
      {"I420", 0},  {"YV12", 0},  {"I422", 1},  {"YV16", 1},  {"UYVY", 3},  {"UyVy", 4},
      {"YUY2", 5},  {"YUYV", 5},  {"YuYv", 6},  {"VUYA", 7},  {"AYUV", 8},  {"BGR4", 9},
      {"BGRA", 9},  {"R32C", 10}, {"ARGB", 11}, {"argb", 11}, {"BGR3", 12}, {"R565", 13},
      {"R555", 14}, {"P210", 15}, {"P216", 16}, {"Y210", 17}, {"Y216", 18}, {"P010", 19},
      {"P016", 20}, {"v210", 21}, {"R24C", 22}, {"W009", 23}, {"W010", 24}, {"W011", 25},
      {"W012", 26}, {"W209", 27}, {"W210", 28}, {"W211", 29}, {"W212", 30}};
  for (const auto& [name, index] : listed)
    EXPECT_EQ(colconv_fourcc_index(fcc(name)), index) << name;
  EXPECT_EQ(fcc("YV12"), 0x32315659u);
}

TEST(PixelFormats, UnlistedFourccsAndOtherLetterCasesAreUnknown) {
  for (const char* name : {"EXTP", "yuy2", "Yuy2", "uyvy", "V210", "bgra", "i420", "NV12"})
    EXPECT_EQ(colconv_fourcc_index(fcc(name)), -1) << name;
  EXPECT_EQ(colconv_fourcc_index(0), -1);
}

TEST(PixelFormats, BitsAndDepths) {
  const int bits[] = {12, 16, 12, 16, 16, 16, 16, 32, 32, 32, 32, 32, 24, 16, 16, 32,
                      32, 32, 32, 24, 24, 32, 24, 24, 24, 24, 24, 32, 32, 32, 32};
  const int depth[] = {8,  8,  8,  8,  8,  8,  8, 8, 8,  8,  8,  8, 8,  6,  5, 10,
                       16, 10, 16, 10, 16, 10, 8, 9, 10, 11, 12, 9, 10, 11, 12};
  for (int i = 0; i < kColconvFormatCount; ++i) {
    EXPECT_EQ(colconv_format_bits[i], bits[i]) << i;
    EXPECT_EQ(colconv_format_depth[i], depth[i]) << i;
  }
}

ColconvCpuidReport report(const char* vendor, uint32_t maxStd, uint32_t edx, uint32_t maxExt,
                          uint32_t extEdx, uint32_t eax = 0) {
  ColconvCpuidReport r;
  r.maxStandardLeaf = maxStd;
  std::memcpy(r.vendor, vendor, 12);
  r.leaf1Edx = edx;
  r.leaf1Eax = eax;
  r.maxExtendedLeaf = maxExt;
  r.ext1Edx = extEdx;
  return r;
}

constexpr uint32_t kSse = 1u << 25, kSse2 = 1u << 26, kMmx = 1u << 23;

TEST(CpuFeatures, WordsOfSyntheticProcessors) {
  EXPECT_EQ(colconv_cpu_features_from(report("GenuineIntel", 0, ~0u, ~0u, ~0u)), 0x0001u);
  // An extended range that ends at 0x80000000 sets nothing from the extended leaf.
  EXPECT_EQ(colconv_cpu_features_from(report("AuthenticAMD", 1, kMmx, 0x80000000u, ~0u, 0x590)),
            0x0001u | 0x0002u | 0x0020u);
  EXPECT_EQ(colconv_cpu_features_from(report("AuthenticAMD", 1, kMmx | kSse, 0x80000000u, ~0u)),
            0x0001u | 0x0002u | 0x0020u | 0x0200u | 0x0400u);
  // 3DNow! extensions beside AMD's MMX extensions, without SSE: 0x0100 and not 0x0200.
  const uint32_t both = (1u << 30) | (1u << 22) | (1u << 31);
  EXPECT_EQ(colconv_cpu_features_from(report("AuthenticAMD", 1, kMmx, 0x80000001u, both)),
            0x0001u | 0x0002u | 0x0004u | 0x0020u | 0x0080u | 0x0100u);
  EXPECT_EQ(
      colconv_cpu_features_from(report("AuthenticAMD", 1, 0, 0x80000001u, 1u << 22)) & 0x0200u,
      0x0200u);
  EXPECT_EQ(
      colconv_cpu_features_from(report("GenuineIntel", 1, 0, 0x80000001u, 1u << 22)) & 0x0200u, 0u);
  // 3DNow! counts for every vendor, its extensions only for AMD.
  EXPECT_EQ(colconv_cpu_features_from(report("CentaurHauls", 1, 0, 0x80000008u, both)) & 0x0180u,
            0x0080u);
  EXPECT_EQ(colconv_cpu_features_from(report("GenuineIntel", 1, kSse | kSse2, 0x80000008u, 0)),
            0x0001u | 0x0002u | 0x0004u | 0x0200u | 0x0400u | 0x2000u);
}

TEST(CpuFeatures, AmdFamilyFiveSignatures) {
  auto k6 = [](uint32_t eax) {
    return colconv_cpu_features_from(report("AuthenticAMD", 1, 0, 0x80000001u, 0, eax)) & 0x0800u;
  };
  EXPECT_EQ(k6(0x587), 0u);
  EXPECT_EQ(k6(0x588), 0x0800u);
  EXPECT_EQ(k6(0x5FF), 0x0800u);
  EXPECT_EQ(k6(0x600), 0u);
  EXPECT_EQ(k6(0x10588), 0x0800u);  // only the low 12 bits count
}

TEST(CpuFeatures, LeafOneBits) {
  ColconvCpuidReport r =
      report("GenuineIntel", 1, (1u << 4) | (1u << 15) | (1u << 12) | (1u << 28), 0, 0);
  r.leaf1Ecx = 1;
  EXPECT_EQ(colconv_cpu_features_from(r),
            0x0001u | 0x0002u | 0x0010u | 0x0040u | 0x1000u | 0x4000u | 0x8000u);
  r.leaf1Ecx = 1u << 9;  // SSSE3
  EXPECT_EQ(colconv_cpu_features_from(r),
            0x0001u | 0x0002u | 0x0010u | 0x0040u | 0x1000u | 0x4000u | 0x100000u);
}

// The wide levels: each needs the processor's bit and the system saving its registers.
TEST(CpuFeatures, WideLevelsNeedTheSystemsRegisters) {
  constexpr uint32_t kFma = 1u << 12, kOsxsave = 1u << 27, kAvx = 1u << 28;
  constexpr uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16;
  constexpr uint32_t kWide =
      kColconvCpuAvx | kColconvCpuAvx2 | kColconvCpuFma | kColconvCpuAvx512f;
  struct Case {
    uint32_t maxStd, ecx, ebx7;
    uint64_t xcr0;
    uint32_t want;
  };
  const Case cases[] = {
      {7, kFma | kOsxsave | kAvx, kAvx2 | kAvx512f, 0xE7, kWide},
      // No ZMM state saved: AVX-512F is left out, the rest stays.
      {7, kFma | kOsxsave | kAvx, kAvx2 | kAvx512f, 0x07,
       kColconvCpuAvx | kColconvCpuAvx2 | kColconvCpuFma},
      // No YMM state saved, or no OSXSAVE: none of the wide levels.
      {7, kFma | kOsxsave | kAvx, kAvx2 | kAvx512f, 0x03, 0},
      {7, kFma | kAvx, kAvx2 | kAvx512f, 0xE7, 0},
      // Leaf 7 beyond the processor's last leaf is not read.
      {6, kFma | kOsxsave | kAvx, kAvx2 | kAvx512f, 0xE7, kColconvCpuAvx | kColconvCpuFma},
      // AVX2 and FMA only with AVX itself.
      {7, kFma | kOsxsave, kAvx2, 0xE7, 0},
  };
  for (const Case& c : cases) {
    ColconvCpuidReport r = report("GenuineIntel", c.maxStd, 0, 0, 0);
    r.leaf1Ecx = c.ecx;
    r.leaf7Ebx = c.ebx7;
    r.xcr0 = c.xcr0;
    EXPECT_EQ(colconv_cpu_features_from(r) & kWide, c.want) << std::hex << c.ecx << " " << c.xcr0;
  }
}

TEST(CpuFeatures, ThisProcessorAndTheMask) {
  const uint32_t word = colconv_detect_cpu();
  EXPECT_EQ(word & 0x0003u, 0x0003u);
  EXPECT_EQ(word & (kColconvCpuMmx | kColconvCpuMmxExt | kColconvCpuSse2),
            kColconvCpuMmx | kColconvCpuMmxExt | kColconvCpuSse2);  // every x86-64 processor
  colconv_set_cpu_feature_mask(kColconvCpuMmx);
  EXPECT_EQ(colconv_detect_cpu(), kColconvCpuDetected | kColconvCpuMmx);
  ColourConverter* context = colconv_create(0);
  EXPECT_EQ(context->cpuFeatures, kColconvCpuDetected | kColconvCpuMmx);
  colconv_destroy(context);
  colconv_set_cpu_feature_mask(~0u);
  EXPECT_EQ(colconv_detect_cpu(), word);
}

TEST(AlignedMemory, BlocksAreAlignedAndUsable) {
  for (uint32_t alignment : {0u, 1u, 2u, 8u, 16u, 24u, 64u, 4096u}) {
    for (uint32_t size : {0u, 1u, 100u, 4097u}) {
      auto* block = static_cast<uint8_t*>(colconv_aligned_alloc(size, alignment));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (alignment ? alignment : 1), 0u);
      std::memset(block, 0xAB, size);
      colconv_aligned_free(block);
    }
  }
}

TEST(AlignedMemory, TheHeaderSitsDirectlyBelowTheBlock) {
  auto* block = static_cast<uint8_t*>(colconv_aligned_alloc(40, 16));
  void* raw;
  uint32_t sizeAndAlignment[2];
  std::memcpy(&raw, block - 16, sizeof raw);
  std::memcpy(sizeAndAlignment, block - 8, sizeof sizeAndAlignment);
  const auto distance = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(raw);
  EXPECT_GE(distance, 16u);
  EXPECT_LE(distance, 31u);
  EXPECT_EQ(sizeAndAlignment[0], 40u);
  EXPECT_EQ(sizeAndAlignment[1], 16u);
  colconv_aligned_free(block);
  EXPECT_EQ(colconv_aligned_alloc(UINT32_MAX, 16), nullptr);
}

TEST(ConverterContext, WorkerCountsAreCappedAt64) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},   {1, 1},     {63, 63}, {64, 64},
                                               {65, 64}, {1000, 64}, {-1, 64}};
  for (const auto& [requested, expected] : cases) {
    for (auto create : {colconv_create, colconv_create_alt}) {
      ColourConverter* context = create(requested);
      ASSERT_NE(context, nullptr);
      EXPECT_EQ(context->workerCount, expected) << requested;
      EXPECT_EQ(context->cpuFeatures, colconv_detect_cpu());
      EXPECT_EQ(context->scratch, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(context) % 16, 0u);
      for (const ConvertWorkerSlot& slot : context->slots) {
        EXPECT_EQ(slot.completion, kTspNoHandle);
        EXPECT_EQ(slot.scratch, nullptr);
      }
      colconv_destroy(context);
    }
  }
}

}  // namespace
