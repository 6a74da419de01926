// Control 0x10007 on a handed-out picture: FourCC 0 describes it; other FourCCs give exactly
// what the converter makes of that description; the refused FourCCs, a FourCC the converter
// refuses and a 4:2:2 pair without kernel give -1; field modes double the strides; crop
// rectangles apply only inside the picture; the start control's target is filled at hand-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Mpeg2HostDriver.h"
#include "convert/ColourConverter.h"

namespace {

using namespace mpeg2host;

bool sameDescription(const VideoPictureDesc& a, const VideoPictureDesc& b) {
  return a.width == b.width && a.height == b.height && a.fourcc == b.fourcc &&
         std::equal(a.plane, a.plane + 3, b.plane) && std::equal(a.stride, a.stride + 3, b.stride);
}

// A handle whose first picture has been handed out.
struct PictureHandle {
  MpvHandle* h = nullptr;
  PictureHandle(const Bytes& stream, uint32_t outputFlags, VideoPictureDesc* startTarget = nullptr) {
    h = mpvdec_create();
    mpvdec_control_v1(h, 0, kMpvReset, nullptr, 0);
    mpvdec_control_v1(h, int32_t(outputFlags), kMpvSetOutputFlags, nullptr, 0);
    mpvdec_control_v1(h, 0, kMpvStart, startTarget, startTarget ? int32_t(sizeof *startTarget) : 0);
    size_t at = 0;
    while (at < stream.size()) {
      at += size_t(mpvdec_decode_v1(h, stream.data() + at, int32_t(stream.size() - at)));
      if (mpvdec_control_v1(h, 0, kMpvTakeStatus, nullptr, 0) & kMpvStatusPictureOut) return;
    }
    ADD_FAILURE() << "no picture handed out";
  }
  ~PictureHandle() { mpvdec_destroy(h); }
  int32_t convert(VideoPictureDesc* d, int32_t value = 0) {
    return mpvdec_control_v2(h, value, kMpvConvert, d, int32_t(sizeof *d));
  }
  VideoPictureDesc describe(int32_t value = 0) {
    VideoPictureDesc d{};
    EXPECT_EQ(convert(&d, value), 0);
    return d;
  }
};

Bytes stream420() {
  static const Bytes s = [] {
    std::string path;
    return transportStreamVideo("convert_420", "176x144", 3, "-g 3 -bf 0 -b:v 1M", &path);
  }();
  return s;
}

// Destination buffers of a FourCC at the given size.
struct Destination {
  std::vector<uint8_t> bytes;
  VideoPictureDesc d{};
  Destination(uint32_t fourcc, int w, int h) {
    d.width = uint32_t(w);
    d.height = h;
    d.fourcc = fourcc;
    if (fourcc == colconv_fourcc('I', '4', '2', '0')) {
      bytes.assign(size_t(w * h * 3 / 2), 0x33);
      d.plane[0] = bytes.data();
      d.plane[1] = bytes.data() + w * h;
      d.plane[2] = bytes.data() + w * h * 5 / 4;
      d.stride[0] = w;
      d.stride[1] = d.stride[2] = w / 2;
    } else {
      const int bpp = fourcc == colconv_fourcc('Y', 'U', 'Y', '2') ? 2 : 4;
      bytes.assign(size_t(w * h * bpp), 0x33);
      d.plane[0] = bytes.data();
      d.stride[0] = w * bpp;
    }
  }
};

TEST(Mpeg2Conversion, FourccZeroDescribesThePictureAsYv12) {
  PictureHandle p(stream420(), kMpvOutputDisplayOrder);
  const VideoPictureDesc d = p.describe();
  EXPECT_EQ(d.fourcc, colconv_fourcc('Y', 'V', '1', '2'));
  EXPECT_EQ(d.width, 176u);
  EXPECT_EQ(d.height, 144);
  EXPECT_EQ(d.stride[1], d.stride[2]);
  EXPECT_GE(d.stride[0], 176);
  EXPECT_EQ(d.stride[1] * 2, d.stride[0]);
  // Cr second, Cb third: the test pattern's first chroma samples differ, so a swap shows.
  EXPECT_NE(d.plane[1], d.plane[2]);
}

TEST(Mpeg2Conversion, ConversionsEqualTheConverterOnTheDescription) {
  const uint32_t fourccs[] = {colconv_fourcc('Y', 'U', 'Y', '2'), colconv_fourcc('B', 'G', 'R', '4'),
                              colconv_fourcc('I', '4', '2', '0')};
  for (bool interlaced : {false, true}) {
    std::string path;
    const Bytes stream =
        interlaced ? transportStreamVideo("convert_ilace", "176x144", 3,
                                          "-g 3 -bf 0 -flags +ildct+ilme -b:v 1M", &path)
                   : stream420();
    PictureHandle p(stream, kMpvOutputDisplayOrder);
    const VideoPictureDesc source = p.describe();
    const Mpeg2PictureInfo* info = nullptr;
    mpvdec_control_v1(p.h, 0, kMpvPictureInfo, &info, kMpvSlotSize);
    ASSERT_NE(info, nullptr);
    const uint32_t flags = 0x1000 | (info->values[22] == 0 ? 0x100 : 0);
    EXPECT_EQ(info->values[22] == 0, interlaced);
    ColourConverter* direct = colconv_create(1);
    for (uint32_t fourcc : fourccs) {
      Destination ours(fourcc, 176, 144), theirs(fourcc, 176, 144);
      const int32_t converted = colconv_convert(direct, &theirs.d, &source, flags);
      EXPECT_EQ(p.convert(&ours.d), converted ? 0 : -1) << fourcc;
      EXPECT_EQ(ours.bytes, theirs.bytes) << fourcc << " interlaced " << interlaced;
      if (fourcc != colconv_fourcc('I', '4', '2', '0')) EXPECT_TRUE(converted) << fourcc;
    }
    colconv_destroy(direct);
  }
}

TEST(Mpeg2Conversion, RefusedFourccsAndRefusedConversionsGiveMinusOne) {
  PictureHandle p(stream420(), kMpvOutputDisplayOrder);
  const char* refused[] = {"P010", "P016", "P210", "P216", "Y210", "Y216", "Y410", "Y416",
                           "v210", "W010", "W011", "W012", "W016", "W009", "W209", "W210",
                           "W211", "W212", "W216", "W409", "W410", "W411", "W412", "W416"};
  for (const char* f : refused) {
    Destination d(colconv_fourcc(f[0], f[1], f[2], f[3]), 176, 144);
    const VideoPictureDesc before = d.d;
    EXPECT_EQ(p.convert(&d.d), -1) << f;
    EXPECT_TRUE(sameDescription(before, d.d)) << f;
    EXPECT_TRUE(std::all_of(d.bytes.begin(), d.bytes.end(), [](uint8_t b) { return b == 0x33; }));
  }
  // A FourCC the converter does not know: its refusal is the call's result.
  Destination unknown(colconv_fourcc('A', 'B', 'C', 'D'), 176, 144);
  EXPECT_EQ(p.convert(&unknown.d), -1);
}

TEST(Mpeg2Conversion, Chroma422IsDescribedAsYv16AndItsConversionFollowsTheConverter) {
  std::string path;
  const Bytes stream = transportStreamVideo("convert_422", "176x144", 2,
                                            "-g 2 -bf 0 -pix_fmt yuv422p -b:v 1M", &path);
  const Bytes oracle = mpeg2test::ffmpegDecode(path, "yuv422p");
  PictureHandle p(stream, kMpvOutputDisplayOrder);
  const VideoPictureDesc d = p.describe();
  EXPECT_EQ(d.fourcc, colconv_fourcc('Y', 'V', '1', '6'));
  EXPECT_EQ(d.stride[1] * 2, d.stride[0]);
  const Bytes planes = packDescription(d, false);
  ASSERT_EQ(planes.size(), 176u * 144 * 2);
  ASSERT_GE(oracle.size(), planes.size());
  EXPECT_GE(mpeg2test::psnr(planes.data(), oracle.data(), planes.size()), 50.0);
  ColourConverter* direct = colconv_create(1);
  Destination ours(colconv_fourcc('Y', 'U', 'Y', '2'), 176, 144),
      theirs(colconv_fourcc('Y', 'U', 'Y', '2'), 176, 144);
  const int32_t converted = colconv_convert(direct, &theirs.d, &d, 0x1000);
  EXPECT_EQ(p.convert(&ours.d), converted ? 0 : -1);
  EXPECT_EQ(ours.bytes, theirs.bytes);
  colconv_destroy(direct);
}

TEST(Mpeg2Conversion, FieldModesDoubleTheStrides) {
  const int32_t frameStride = [] {
    PictureHandle p(stream420(), kMpvOutputDisplayOrder);
    return p.describe().stride[0];
  }();
  {
    PictureHandle p(stream420(), kMpvOutputDisplayOrder | kMpvOutputField);
    const VideoPictureDesc d = p.describe();
    EXPECT_EQ(d.stride[0], 2 * frameStride);
    EXPECT_EQ(d.stride[1], frameStride);
    EXPECT_EQ(d.height, 144);
  }
  PictureHandle p(stream420(), kMpvOutputDisplayOrder);
  const VideoPictureDesc d = p.describe(1);
  EXPECT_EQ(d.stride[0], 2 * frameStride);
  EXPECT_EQ(d.stride[2], frameStride);
}

TEST(Mpeg2Conversion, CropRectanglesApplyOnlyInsideThePicture) {
  PictureHandle p(stream420(), kMpvOutputDisplayOrder);
  const VideoPictureDesc full = p.describe();
  struct CropCase {
    int32_t top, left, bottom, right;
    bool applied;
  };
  const CropCase cases[] = {
      {16, 16, 112, 144, true},   {2, 6, 143, 175, true},    {1, 1, 144, 176, true},
      {0, 16, 112, 144, false},   // a zero value switches cropping off
      {16, 16, 112, 177, false},  // right beyond the width
      {16, 16, 145, 144, false},  // bottom beyond the height
      {112, 16, 16, 144, false},  // top below bottom
      {16, 144, 112, 16, false},  // left right of right
      {-8, 16, 112, 144, false},  {16, -8, 112, 144, false},
      {16, 16, 16, 144, false},   // empty
  };
  for (const CropCase& c : cases) {
    int32_t rect[4] = {c.top, c.left, c.bottom, c.right};
    ASSERT_EQ(mpvdec_control_v3(p.h, 0, kMpvSetCrop, rect, 4), 0);
    const VideoPictureDesc d = p.describe();
    const std::string what = std::to_string(c.top) + "," + std::to_string(c.left) + "," +
                             std::to_string(c.bottom) + "," + std::to_string(c.right);
    if (!c.applied) {
      EXPECT_TRUE(sameDescription(d, full)) << what;
      continue;
    }
    EXPECT_EQ(d.width, uint32_t((c.right - c.left) & ~1)) << what;
    EXPECT_EQ(d.height, (c.bottom - c.top) & ~1) << what;
    EXPECT_EQ(d.plane[0], full.plane[0] + c.top * full.stride[0] + c.left) << what;
    EXPECT_EQ(d.plane[1], full.plane[1] + (c.top / 2) * full.stride[1] + c.left / 2) << what;
    EXPECT_EQ(d.plane[2], full.plane[2] + (c.top / 2) * full.stride[2] + c.left / 2) << what;
    // Converting the cropped picture reads only inside the planes (ASan watches).
    Destination out(colconv_fourcc('B', 'G', 'R', '4'), 176, 144);
    EXPECT_EQ(p.convert(&out.d), 0) << what;
  }
}

// A crop inside the picture that leaves no row pair (4:2:0) or no column pair: there is no
// picture to describe or convert, so both give -1 and nothing of an empty picture goes out
// (a consumer that reads its last row read before the first). The fuzz seed
// one-row-420-sequence.bin reaches the same through a sequence one row high.
TEST(Mpeg2Conversion, ACropThatLeavesNoRowOrColumnPairGivesMinusOne) {
  PictureHandle p(stream420(), kMpvOutputDisplayOrder);
  const int32_t cases[][4] = {{16, 16, 17, 144}, {16, 16, 112, 17}};  // one row, one column
  for (const auto& rect : cases) {
    int32_t crop[4] = {rect[0], rect[1], rect[2], rect[3]};
    ASSERT_EQ(mpvdec_control_v3(p.h, 0, kMpvSetCrop, crop, 4), 0);
    VideoPictureDesc d{};
    EXPECT_EQ(p.convert(&d), -1) << rect[2] - rect[0] << " x " << rect[3] - rect[1];
    Destination out(colconv_fourcc('B', 'G', 'R', '4'), 176, 144);
    EXPECT_EQ(p.convert(&out.d), -1);
  }
  int32_t crop[4] = {16, 16, 18, 18};  // a row pair and a column pair: a 2 x 2 picture
  ASSERT_EQ(mpvdec_control_v3(p.h, 0, kMpvSetCrop, crop, 4), 0);
  const VideoPictureDesc d = p.describe();
  EXPECT_EQ(2u, d.width);
  EXPECT_EQ(2, d.height);
}

TEST(Mpeg2Conversion, TheStartTargetIsFilledAtHandOutUnlessItHasNoSize) {
  ColourConverter* direct = colconv_create(1);
  Destination target(colconv_fourcc('Y', 'U', 'Y', '2'), 176, 144);
  {
    PictureHandle p(stream420(), kMpvOutputDisplayOrder, &target.d);
    Destination theirs(colconv_fourcc('Y', 'U', 'Y', '2'), 176, 144);
    const VideoPictureDesc source = p.describe();
    ASSERT_TRUE(colconv_convert(direct, &theirs.d, &source, 0x1000));
    EXPECT_EQ(target.bytes, theirs.bytes);
  }
  Destination sizeless(colconv_fourcc('Y', 'U', 'Y', '2'), 176, 144);
  sizeless.d.width = 0;
  {
    PictureHandle p(stream420(), kMpvOutputDisplayOrder, &sizeless.d);
    EXPECT_TRUE(std::all_of(sizeless.bytes.begin(), sizeless.bytes.end(),
                            [](uint8_t b) { return b == 0x33; }));
  }
  colconv_destroy(direct);
}

}  // namespace
