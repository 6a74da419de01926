// The compliance streams of ISO/IEC 11172-4 (Layer I and II, 32 to 48 kHz and 24 kHz; mono,
// stereo and joint stereo) decode within 1 LSB of their reference PCM, at every kernel level.
#include <gtest/gtest.h>

#include "MpaHeader.h"
#include "MpaTestSupport.h"

namespace {

using namespace sentrava::mpa;
using namespace sentrava::mpa::test;

std::string complianceDir() { return codectest::fixtureFolder("MPA_COMPLIANCE"); }

// The header of the first frame of a stream.
MpaHeader firstHeader(const Bytes& stream) {
  MpaHeader h{};
  for (std::size_t i = 0; i + 4 <= stream.size(); ++i) {
    const uint32_t word = uint32_t(stream[i]) << 24 | uint32_t(stream[i + 1]) << 16 |
                          uint32_t(stream[i + 2]) << 8 | stream[i + 3];
    if (parseMpaHeader(word, &h)) break;
  }
  return h;
}

class MpaCompliance : public ::testing::TestWithParam<const char*> {};

TEST_P(MpaCompliance, DecodesWithinOneLsbOfTheReference) {
  const std::string name = GetParam();
  CODECTEST_REQUIRE_FIXTURE("MPA_COMPLIANCE", name + ".bit");
  CODECTEST_REQUIRE_FIXTURE("MPA_COMPLIANCE", name + ".pcm");
  const Bytes stream = readFile(complianceDir() + "/" + name + ".bit");
  const auto reference = samples16(readFile(complianceDir() + "/" + name + ".pcm"));
  const MpaHeader h = firstHeader(stream);
  ASSERT_GT(h.frameLength, 0);
  for (const MpaKernelLevel level : kernelLevels()) {
    KernelLevelScope scope(level);
    const auto ours = samples16(decodeAll(stream).pcm);
    ASSERT_FALSE(ours.empty());
    const long frame = long(h.samplesPerFrame) * h.channels;
    const Comparison c = compareAligned(ours, reference, frame, h.channels);
    // The common span covers all but at most one frame of our output.
    EXPECT_GE(c.compared + std::size_t(frame), ours.size()) << "offset " << c.offset;
    EXPECT_LE(c.maxDiff, 1) << name << ": layer " << h.layer << ", " << h.sampleRate
                            << " Hz, mode " << h.mode << ", offset " << c.offset
                            << ", kernel level " << int(level);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, MpaCompliance,
                         ::testing::Values("l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4", "l1-fl5",
                                           "l1-fl6", "l1-fl7", "l1-fl8", "l2-fl10", "l2-fl11",
                                           "l2-fl12", "l2-fl13", "l2-fl14", "l2-fl15", "l2-fl16",
                                           "l2-test32"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
