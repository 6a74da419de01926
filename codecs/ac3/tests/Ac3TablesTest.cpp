// The A/52 tables as held by the decoder, checked by construction and against printed values.
#include <gtest/gtest.h>

#include "Ac3Tables.h"

namespace {

using namespace sentrava::ac3;

TEST(Ac3Tables, FrameSizesFollowTheBitrate) {
  for (int code = 0; code < 38; ++code) {
    const int rate = kAc3Bitrates[std::size_t(code / 2)];
    EXPECT_EQ(kAc3FrameWords[std::size_t(code)][0], rate * 2);
    EXPECT_EQ(kAc3FrameWords[std::size_t(code)][2], rate * 3);
    const int floor441 = int(rate * 1000.0 * 1536 / 44100 / 16);
    EXPECT_EQ(kAc3FrameWords[std::size_t(code)][1], floor441 + (code & 1));
  }
  // Printed entries of Table 5.18.
  EXPECT_EQ(kAc3FrameWords[0][1], 69);
  EXPECT_EQ(kAc3FrameWords[1][1], 70);
  EXPECT_EQ(kAc3FrameWords[20][1], 417);
  EXPECT_EQ(kAc3FrameWords[37][1], 1394);
  EXPECT_EQ(kAc3FrameWords[37][2], 1920);
}

TEST(Ac3Tables, BandTablesDescribeOnePartition) {
  EXPECT_EQ(kAc3BandStart[0], 0);
  EXPECT_EQ(kAc3BandStart[28], 28);
  EXPECT_EQ(kAc3BandStart[35], 49);
  EXPECT_EQ(kAc3BandStart[49], 229);
  EXPECT_EQ(kAc3BandStart[49] + kAc3BandSize[49], 253);
  for (int band = 0; band < 50; ++band)
    for (int bin = kAc3BandStart[std::size_t(band)];
         bin < kAc3BandStart[std::size_t(band)] + kAc3BandSize[std::size_t(band)]; ++bin)
      EXPECT_EQ(kAc3MaskTab[std::size_t(bin)], band) << bin;
  EXPECT_EQ(kAc3LogAdd[0], 0x40);
  EXPECT_EQ(kAc3LogAdd[255], 0);
  for (int i = 1; i < 256; ++i)
    EXPECT_LE(kAc3LogAdd[std::size_t(i)], kAc3LogAdd[std::size_t(i - 1)]);
  EXPECT_EQ(kAc3Bap[0], 0);
  EXPECT_EQ(kAc3Bap[63], 15);
  for (int i = 1; i < 64; ++i) EXPECT_GE(kAc3Bap[std::size_t(i)], kAc3Bap[std::size_t(i - 1)]);
  EXPECT_EQ(kAc3HearingThreshold[0][0], 0x04d0);
  EXPECT_EQ(kAc3HearingThreshold[49][2], 0x04e0);
  EXPECT_EQ(kAc3Floor[7], -0x800);
}

}  // namespace
