// Decoders of one process at once: two H.264 decoders (each on its own thread, through the
// flat interface) and an MPEG-2 decoder whose pictures run as jobs on the shared worker pool
// with row semaphores of the shared table. Each gives the pictures it gives alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FlatTestSupport.h"
#include "Mpeg2TestSupport.h"
#include "codectest/FixtureFiles.h"

namespace {

std::vector<uint8_t> concurrentStream(const std::string& name) {
  EXPECT_TRUE(codectest::fixtureFilePresent("H264_FLAT_CORPUS", name + ".264"));
  return flattest::readFile(codectest::fixtureFolder("H264_FLAT_CORPUS") + "/" + name + ".264");
}

std::vector<std::vector<uint8_t>> planesOf(const std::vector<flattest::FlatPicture>& pictures) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : pictures) {
    out.push_back(p.y);
    out.push_back(p.cb);
    out.push_back(p.cr);
  }
  return out;
}

std::vector<std::vector<uint8_t>> decodeH264(const std::vector<uint8_t>& stream, int set) {
  flattest::FlatSession session(set);
  return planesOf(session.run(stream, 333));
}

std::vector<mpeg2test::Bytes> decodeMpeg2(const mpeg2test::Bytes& stream) {
  mpeg2test::DecodeOptions options;
  options.workers = 4;
  std::vector<mpeg2test::Bytes> out;
  for (const auto& p : mpeg2test::decodeWithCore(stream, options)) out.push_back(p.planes);
  return out;
}

TEST(ConcurrentDecodersTest, TwoH264DecodersAndAnMpeg2DecoderAtOnceGiveTheirOwnPictures) {
  std::vector<uint8_t> first = concurrentStream("ibp");
  std::vector<uint8_t> second = concurrentStream("crop");
  mpeg2test::Bytes mpeg2 = mpeg2test::makeStream(mpeg2test::tempPath("concurrent.m2v"), "176x144",
                                                 12, "-g 6 -bf 2");
  ASSERT_FALSE(mpeg2.empty());
  auto alone1 = decodeH264(first, 1);
  auto alone2 = decodeH264(second, 4);
  auto alone3 = decodeMpeg2(mpeg2);
  ASSERT_FALSE(alone1.empty());
  ASSERT_FALSE(alone2.empty());
  ASSERT_FALSE(alone3.empty());
  for (int round = 0; round < 3; ++round) {
    std::vector<std::vector<uint8_t>> together1, together2;
    std::vector<mpeg2test::Bytes> together3;
    std::thread a([&] { together1 = decodeH264(first, 1); });
    std::thread b([&] { together2 = decodeH264(second, 4); });
    std::thread c([&] { together3 = decodeMpeg2(mpeg2); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(together1, alone1) << "round " << round;
    EXPECT_EQ(together2, alone2) << "round " << round;
    EXPECT_EQ(together3, alone3) << "round " << round;
  }
}

}  // namespace
