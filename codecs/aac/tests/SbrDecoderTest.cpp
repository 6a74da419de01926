// The SBR decoder's creation rules and its frame structure inside the AAC decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "SbrDecoder.h"

namespace sentrava::aac {
namespace {

TEST(SbrDecoderCreate, SupportedCoreRatesOnly) {
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000}) {
    SbrDecoder* d = sbr_create(rate, 1024);
    EXPECT_NE(d, nullptr) << rate;
    sbr_free(d);
  }
  for (int rate : {44100, 48000, 7350, 0, -1}) EXPECT_EQ(sbr_create(rate, 1024), nullptr) << rate;
  EXPECT_EQ(sbr_create(24000, 960), nullptr);
}

SbrPayload payloadOf(const std::vector<std::uint8_t>& bytes, int kind, int type) {
  SbrPayload p{};
  p.elementKind = kind;
  p.extensionType = type;
  p.byteCount = static_cast<int>(bytes.size());
  if (!bytes.empty()) std::memcpy(p.bytes, bytes.data(), bytes.size());
  return p;
}

TEST(SbrDecoderFrames, NoPayloadBeforeAnyHeaderProducesNothing) {
  SbrDecoder* d = sbr_create(24000, 1024);
  ASSERT_NE(d, nullptr);
  std::vector<float> work(4096, 0.0f);
  int channels = 1;
  const SbrPayload empty = payloadOf({}, 0, 13);
  EXPECT_EQ(sbr_process_frame(d, &empty, work.data(), &channels, 0), 13);
  // An LFE without payload switches to the low band alone.
  EXPECT_EQ(sbr_process_frame(d, &empty, work.data(), &channels, 1), 0);
  EXPECT_EQ(channels, 1);
  sbr_free(d);
}

TEST(SbrDecoderFrames, ACrcFailureBeforeTheFirstHeaderProducesNothing) {
  SbrDecoder* d = sbr_create(24000, 1024);
  std::vector<float> work(4096, 0.0f);
  int channels = 1;
  // Padding nibble, a CRC word that cannot match the zero bits behind it, then zeros.
  const SbrPayload bad = payloadOf({0x0F, 0xFF, 0xC0, 0, 0, 0, 0, 0}, 0, 14);
  EXPECT_EQ(sbr_process_frame(d, &bad, work.data(), &channels, 0), 13);
  sbr_free(d);
}

TEST(SbrDecoderFrames, AnOverrunPayloadIsConcealedNotFatal) {
  SbrDecoder* d = sbr_create(24000, 1024);
  std::vector<float> work(4096, 0.25f);
  int channels = 1;
  // bs_header_flag 1 and a default-like header, then data cut off after one byte.
  const SbrPayload cut = payloadOf({0x0D, 0x28, 0x30}, 0, 13);
  const int result = sbr_process_frame(d, &cut, work.data(), &channels, 0);
  EXPECT_TRUE(result == 0 || result == 13);
  sbr_free(d);
}

TEST(SbrDecoderFrames, RandomPayloadsNeverFail) {
  std::mt19937 rng(3);
  for (int kind = 0; kind < 2; ++kind) {
    SbrDecoder* d = sbr_create(22050, 1024);
    ASSERT_NE(d, nullptr);
    std::vector<float> work(4096);
    for (int frame = 0; frame < 300; ++frame) {
      std::vector<std::uint8_t> bytes(rng() % 128);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      const SbrPayload p = payloadOf(bytes, kind, 13 + static_cast<int>(rng() % 2));
      for (auto& v : work) v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000);
      int channels = kind + 1;
      const int result = sbr_process_frame(d, &p, work.data(), &channels, 0);
      ASSERT_TRUE(result == 0 || result == 13);
      if (result == 0) {
        for (int i = 0; i < 2048 * channels; ++i) ASSERT_TRUE(std::isfinite(work[i])) << i;
      }
    }
    sbr_free(d);
  }
}

}  // namespace
}  // namespace sentrava::aac
