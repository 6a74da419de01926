// Truncated and bit-flipped streams never crash, never read out of bounds (the sanitizers of
// the test build) and never hang (a watchdog), on the caller's thread and with jobs; a corrupt
// slice stops at the end of the gathered data.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <string>

#include "Mpeg2SliceDecoder.h"
#include "Mpeg2Tables.h"
#include "Mpeg2TestSupport.h"

namespace {

using namespace mpeg2test;

// Decodes on another thread; fails when the decode has not ended after a generous time (a
// hang), without waiting that long when it ends.
void decodeWithWatchdog(const Bytes& stream, const DecodeOptions& o, const std::string& what) {
  auto done = std::async(std::launch::async, [&] { return decodeWithCore(stream, o).size(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << what << ": the decode hangs";
  done.get();
}

TEST(Mpeg2Robustness, TruncatedAndBitFlippedStreamsDecodeSafely) {
  const Bytes stream =
      makeStream(tempPath("robust.m2v"), "176x144", 7, "-g 6 -bf 2 -flags +ildct+ilme -b:v 500k");
  std::mt19937 rng(2026);
  for (int variant = 0; variant < 48; ++variant) {
    Bytes damaged = stream;
    if (variant % 3 == 0) {
      damaged.resize(rng() % stream.size());
    } else {
      const int flips = 1 + static_cast<int>(rng() % (variant % 3 == 1 ? 4 : 64));
      for (int k = 0; k < flips; ++k) damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
    }
    DecodeOptions o;
    o.workers = variant % 2 ? 4 : 1;
    o.chunk = 1 + static_cast<int>(rng() % 5000);
    decodeWithWatchdog(damaged, o, "variant " + std::to_string(variant));
  }
}

TEST(Mpeg2Robustness, ACorruptSliceStopsAtTheEndOfItsData) {
  // A slice of intra macroblocks whose bits run out: the reader fills zeros past the end, and
  // the slice fails instead of reading on.
  alignas(16) static uint8_t planes[3][64 * 32];
  mpv::Mpeg2SliceSetup setup;
  setup.mbWidth = 4;
  setup.mbHeight = 2;
  setup.scan = mpv::kZigzagScan;
  setup.matrices[0] = setup.matrices[2] = mpv::kDefaultIntraMatrix;
  setup.matrices[1] = setup.matrices[3] = mpv::kDefaultIntraMatrix;
  setup.current = {planes[0], planes[1], planes[2], 64, 32};
  mpv::Mpeg2SliceDecoder decoder;
  decoder.setupPicture(setup);
  // quantiser_scale_code 1, no extra bits, increment '1', type '1' (intra), then luma DC size
  // '100' (0) and end of block '10' for block 0, then nothing.
  const uint8_t data[] = {0x0A, 0xE4};
  mpv::BitReader reader;
  reader.init(data, sizeof data);
  int32_t decoded = 0;
  EXPECT_FALSE(decoder.decodeSlice(reader, 0x101, &decoded));
  EXPECT_EQ(decoded, 0);
}

}  // namespace
