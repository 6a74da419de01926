// Damaged input never reads outside its unit: every unit is dispatched from a heap block of
// exactly its size, truncated and with bits flipped, under AddressSanitizer in CI.
#include <gtest/gtest.h>

#include "TestCore.h"
#include "codectest/FixtureFiles.h"
#include "TestStreams.h"
#include "H264CoreSettings.h"

namespace {

std::vector<Unit> corpusUnits(const std::string& name) {
  return splitStream(readFile(corpusDir() + "/" + name + ".264"), [] { return 1u << 20; });
}

class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override { CODECTEST_REQUIRE_FIXTURE("H264_CORPUS", "streams.list"); }
};

TEST_F(RobustnessTest, TruncatedAndBitFlippedUnitsAreReadSafely) {
  int dispatched = 0;
  for (const std::string& name : corpusStreams()) {
    if (name.rfind("conf_", 0) == 0) continue;  // the x264 streams cover every parser
    TestCore core;
    std::vector<Unit> units = corpusUnits(name);
    for (std::size_t u = 0; u < units.size() && u < 40; ++u) {
      const Unit& unit = units[u];
      // Every cut in the first 64 bytes, then every 61st.
      for (std::size_t length = 0; length < unit.size(); length += length < 64 ? 1 : 61) {
        core.dispatch(Unit(unit.begin(), unit.begin() + length));
        ++dispatched;
      }
      // Every bit of the first 24 bytes.
      for (std::size_t bit = 0; bit < std::min<std::size_t>(unit.size(), 24) * 8; ++bit) {
        Unit flipped = unit;
        flipped[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
        core.dispatch(flipped);
        ++dispatched;
      }
      core.dispatch(unit);  // and the unit itself, so the sets stay usable for what follows
    }
  }
  EXPECT_GT(dispatched, 10000);
}

TEST_F(RobustnessTest, AConstrainedHighSpsIsAcceptedAndItsSlicesDecodeTheirHeaders) {
  std::vector<Unit> units = corpusUnits("high_cavlc_weightp");
  TestCore core;
  int slices = 0;
  for (Unit unit : units) {
    if ((unit[0] & 0x1F) == kH264NalSps)
      unit[2] |= 0x0C;  // constraint_set4_flag and constraint_set5_flag
    H264NalResult result = core.dispatch(unit);
    if ((unit[0] & 0x1F) == kH264NalSps) {
      ASSERT_EQ(result, kH264NalParameterSet);
      EXPECT_EQ(core->sps[0].constraint_set4_flag, 1);
      EXPECT_EQ(core->sps[0].constraint_set5_flag, 1);
    }
    if ((unit[0] & 0x1F) == kH264NalSlice || (unit[0] & 0x1F) == kH264NalIdrSlice) {
      EXPECT_TRUE(result == kH264NalSliceNewPicture || result == kH264NalSliceSamePicture);
      ++slices;
    }
  }
  EXPECT_GT(slices, 0);
}

struct StatusCase {
  const char* stream;
  H264Status status;
};

class StreamSupportTest : public RobustnessTest,
                          public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StreamSupportTest, ActivationReportsWhyAStreamIsRefused) {
  TestCore core;
  int refused = 0, accepted = 0;
  for (const Unit& unit : corpusUnits(GetParam().stream)) {
    H264NalResult result = core.dispatch(unit);
    int type = unit[0] & 0x1F;
    if (type != kH264NalSlice && type != kH264NalIdrSlice) continue;
    int32_t status = -1;
    ASSERT_EQ(h264_core_get(core.get(), int32_t(H264GetType::kActivationStatus), &status), 1);
    EXPECT_EQ(status, GetParam().status);
    (result == kH264NalDropped ? refused : accepted)++;
  }
  if (GetParam().status == kH264StatusOk) {
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(refused, 0);
  } else {
    EXPECT_GT(refused, 0);
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(core->activeSps, nullptr) << "a refused sequence never becomes active";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, StreamSupportTest,
                         ::testing::Values(StatusCase{"unsupported_422", kH264StatusChroma422},
                                           StatusCase{"unsupported_444", kH264StatusChroma444},
                                           StatusCase{"unsupported_10bit", kH264StatusHighBitDepth},
                                           StatusCase{"mono_400", kH264StatusOk}));

}  // namespace
