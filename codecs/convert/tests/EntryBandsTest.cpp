// The conversion entry splits a picture into bands over the workers: band heights, planes and
// scratch of each band, bottom-up pictures, and the conversions that are not split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConvertEntryFixture.h"

namespace colconv_test {
namespace {

struct BandCase {
  int workers;
  int bands;
  int bandHeight;
  int remainder;
};

TEST_F(ConvertEntry, Bands1080pOverTheWorkers) {
  const BandCase cases[] = {{2, 2, 540, 0}, {3, 3, 360, 0}, {4, 4, 268, 8}, {64, 64, 16, 56}};
  Picture src = planar("YV12", 1920, 1080, true, 1);
  randomise(src, 1);
  Picture whole = packed("BGR4", 1920, 1080, 4);
  ASSERT_EQ(colconv_convert(context_, &whole.desc, &src.desc, 0), 1);
  ASSERT_EQ(takeCalls().size(), 1u);
  for (const BandCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers");
    ColourConverter* context = makeContext(c.workers);
    Picture dst = packed("BGR4", 1920, 1080, 4);
    ASSERT_EQ(colconv_convert(context, &dst.desc, &src.desc, 0), 1);
    std::vector<KernelCall> calls = takeCalls();
    ASSERT_EQ(calls.size(), size_t(c.bands + (c.remainder ? 1 : 0)));
    std::vector<bool> seen(c.bands, false);
    for (const KernelCall& call : calls) {
      const ConvertJob& job = call.job;
      const auto row = (job.srcPlane[0] - src.desc.plane[0]) / src.desc.stride[0];
      EXPECT_EQ(job.dstPlane[0], dst.desc.plane[0] + row * dst.desc.stride[0]);
      EXPECT_EQ(job.srcPlane[1], src.desc.plane[2] + row / 2 * src.desc.stride[2]);
      EXPECT_EQ(job.srcPlane[2], src.desc.plane[1] + row / 2 * src.desc.stride[1]);
      EXPECT_EQ(call.mode(), 0);
      if (call.thread == g_callerThread) {
        EXPECT_EQ(job.height, c.remainder);
        EXPECT_EQ(row, c.bands * c.bandHeight);
        EXPECT_EQ(job.mixRow[0], context->scratch);
      } else {
        EXPECT_EQ(job.height, c.bandHeight);
        ASSERT_EQ(row % c.bandHeight, 0);
        const auto band = row / c.bandHeight;
        ASSERT_LT(band, c.bands);
        seen[band] = true;
        EXPECT_EQ(job.mixRow[0], context->slots[band].scratch);
        EXPECT_EQ(job.tempRow[12], context->scratch + 3 * 1920 + 4 * 12 * 1920);
      }
    }
    for (bool b : seen) EXPECT_TRUE(b);
    for (const ConvertWorkerSlot& slot : context->slots) EXPECT_EQ(slot.completion, kTspNoHandle);
    EXPECT_EQ(rowsOf(dst, 4), rowsOf(whole, 4));
  }
}

TEST_F(ConvertEntry, BandsOfBottomUpPicturesWalkUpwards) {
  Picture src = planar("YV16", 1024, 1024, false, 1, 1024, 512, {}, true);
  randomise(src, 2);
  Picture whole = packed("BGR4", 1024, 1024, 4, 4096, 0, true);
  Picture banded = packed("BGR4", 1024, 1024, 4, 4096, 0, true);
  ASSERT_EQ(colconv_convert(context_, &whole.desc, &src.desc, 0), 1);
  ASSERT_EQ(colconv_convert(makeContext(3), &banded.desc, &src.desc, 0), 1);
  EXPECT_EQ(takeCalls().size(), 1u + 3 + 1);
  EXPECT_EQ(rowsOf(banded, 4), rowsOf(whole, 4));
}

TEST_F(ConvertEntry, ConversionsThatAreNotSplit) {
  ColourConverter* four = makeContext(4);
  struct Case {
    const char* what;
    Picture dst, src;
    uint32_t flags;
    ColourConverter* context;
  };
  Case cases[] = {
      {"height 512", packed("BGR4", 1024, 512, 4), planar("YV12", 1024, 512, true, 1), 0, four},
      {"height 514", packed("BGR4", 1024, 514, 4), planar("YV12", 1024, 514, true, 1), 0, four},
      {"height 1082", packed("BGR4", 1024, 1082, 4), planar("YV12", 1024, 1082, true, 1), 0, four},
      {"width 512", packed("BGR4", 512, 1024, 4), planar("YV12", 512, 1024, true, 1), 0, four},
      {"no workers", packed("BGR4", 1024, 1024, 4), planar("YV12", 1024, 1024, true, 1), 0,
       makeContext(0)},
      {"one worker", packed("BGR4", 1024, 1024, 4), planar("YV12", 1024, 1024, true, 1), 0,
       makeContext(1)},
      {"caller's thread", packed("BGR4", 1024, 1024, 4), planar("YV12", 1024, 1024, true, 1),
       0x1000, four},
      {"interlaced", packed("BGR4", 1024, 1024, 4), planar("YV12", 1024, 1024, true, 1), 0x100,
       four},
      {"YUY2", packed("YUY2", 1024, 1024, 2), planar("YV12", 1024, 1024, true, 1), 0, four},
      {"I420", planar("I420", 1024, 1024, true, 1), planar("YV12", 1024, 1024, true, 1), 0, four},
      {"P010", planar("P010", 1024, 1024, true, 2), planar("YV12", 1024, 1024, true, 1), 0, four},
  };
  for (Case& c : cases) {
    EXPECT_EQ(convertOnce(c.dst, c.src, c.flags, c.context).thread, g_callerThread) << c.what;
  }
  for (const char* name :
       {"BGR3", "R565", "R555", "ARGB", "argb", "R32C", "R24C", "BGRA", "v210"}) {
    ASSERT_EQ(convert(four, packed(name, 1024, 1024, 4), planar("W210", 1024, 1024, false, 2), 0),
              1);
    EXPECT_EQ(takeCalls().size(), 4u) << name;
  }
}

}  // namespace
}  // namespace colconv_test
