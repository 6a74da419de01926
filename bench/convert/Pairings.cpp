#include "Pairings.h"

#include <libyuv.h>
#include <libyuv/row.h>

#include "rows/RowPrimitives.h"

namespace convert_bench {

const char* const kLevelNames[kSides] = {"plain", "mmx", "mmxext", "sse2", "sse2+avx2"};

namespace {

using Row = void (*)(const ColconvRowArgs*);

// One of our row primitives over every row of the picture, the pointers stepped as a kernel
// steps them. countPerPixel: the row's count per pixel (2 for Y210, whose count is 16-bit
// values).
Convert rows(Row row, int countPerPixel = 1) {
  if (!row) return nullptr;
  return [row, countPerPixel](const SourcePicture& p, const Destination& d) {
    const ptrdiff_t chromaStep = p.chroma == Chroma::k420 ? 0 : p.chromaStride;
    ColconvRowArgs args{p.lumaRow(0), p.uRow(0), p.vRow(0), d.row(0), countPerPixel * p.width};
    for (int r = 0; r < p.height; ++r) {
      row(&args);
      args.luma += p.lumaStride;
      args.dst += d.stride;
      // 4:2:0: the chroma rows advance after every second luma row.
      const ptrdiff_t step = chromaStep ? chromaStep : (r & 1) * p.chromaStride;
      args.u += step;
      args.v += step;
    }
  };
}

std::array<Convert, kSides> levels(Row c, Row mmx, Row mmxext, Row sse2, int countPerPixel = 1,
                                   Row avx2 = nullptr) {
  return {rows(c, countPerPixel), rows(mmx, countPerPixel), rows(mmxext, countPerPixel),
          rows(sse2, countPerPixel), rows(avx2, countPerPixel)};
}

// The RGB rows: the SSE2 level's row in its SSE2 form, and as the level runs it (its AVX2 form
// where the processor word has AVX2).
#define RGB_LEVELS(name)                                                                         \
  levels(colconv_row_to_##name##_c, colconv_row_to_##name##_mmx, colconv_row_to_##name##_mmxext, \
         colconv_row_to_##name##_sse2_xmm, 1, colconv_row_to_##name##_sse2)

// A libyuv conversion of planar 4:2:2 with the usual argument list.
using LibyuvPlanar = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int,
                             uint8_t*, int, int, int);
Convert planar(LibyuvPlanar f) {
  return [f](const SourcePicture& p, const Destination& d) {
    f(p.y.data(), int(p.lumaStride), p.u.data(), int(p.chromaStride), p.v.data(),
      int(p.chromaStride), d.bytes.data(), int(d.stride), p.width, p.height);
  };
}

// The same with a colour matrix.
using LibyuvMatrix = int (*)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int,
                             uint8_t*, int, const libyuv::YuvConstants*, int, int);
Convert planar(LibyuvMatrix f, const libyuv::YuvConstants* matrix) {
  return [f, matrix](const SourcePicture& p, const Destination& d) {
    f(p.y.data(), int(p.lumaStride), p.u.data(), int(p.chromaStride), p.v.data(),
      int(p.chromaStride), d.bytes.data(), int(d.stride), matrix, p.width, p.height);
  };
}

// libyuv has ARGB1555 from 4:2:2 rows but no 4:2:2 picture call, so its rows are walked here,
// chosen as libyuv chooses them in I420ToARGB1555.
Convert argb1555From422() {
  return [](const SourcePicture& p, const Destination& d) {
    auto row = libyuv::I422ToARGB1555Row_C;
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3)) row = libyuv::I422ToARGB1555Row_Any_SSSE3;
    if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2)) row = libyuv::I422ToARGB1555Row_Any_AVX2;
    for (int r = 0; r < p.height; ++r)
      row(p.lumaRow(r), p.uRow(r), p.vRow(r), d.row(r), &libyuv::kYuvI601Constants, p.width);
  };
}

void bytes4(const uint8_t* p, int* v) {
  for (int k = 0; k < 4; ++k) v[k] = p[k];
}
void bytes3(const uint8_t* p, int* v) {
  for (int k = 0; k < 3; ++k) v[k] = p[k];
}
void fields565(const uint8_t* p, int* v) {
  const int w = p[0] | p[1] << 8;
  v[0] = w >> 11, v[1] = (w >> 5) & 63, v[2] = w & 31;
}
// Bit 15 is left out: ours keeps it clear, libyuv's ARGB1555 sets it as opaque alpha.
void fields555(const uint8_t* p, int* v) {
  const int w = p[0] | p[1] << 8;
  v[0] = (w >> 10) & 31, v[1] = (w >> 5) & 31, v[2] = w & 31;
}
void words4(const uint8_t* p, int* v) {
  for (int k = 0; k < 4; ++k) v[k] = p[2 * k] | p[2 * k + 1] << 8;
}
void dwords4(const uint8_t* p, int* v) {
  for (int k = 0; k < 4; ++k)
    v[k] = int(uint32_t(p[4 * k]) | p[4 * k + 1] << 8 | p[4 * k + 2] << 16 |
               uint32_t(p[4 * k + 3]) << 24);
}

template <int Bytes>
ptrdiff_t packed(int width) {
  return ptrdiff_t(width) * Bytes;
}
ptrdiff_t v210Bytes(int width) { return ptrdiff_t(width + 5) / 6 * 16; }

constexpr SourceKind k422{Chroma::k422, 1}, k422Wide{Chroma::k422, 2};
constexpr Fields kBgrx{4, {"B", "G", "R", "A"}, bytes4};
constexpr Fields kXrgb{4, {"A", "R", "G", "B"}, bytes4};
constexpr Fields kBgr{3, {"B", "G", "R"}, bytes3};
constexpr Fields k565{3, {"R", "G", "B"}, fields565};
constexpr Fields k555{3, {"R", "G", "B"}, fields555};
constexpr Fields kYuy2{4, {"Y0", "U", "Y1", "V"}, bytes4};
constexpr Fields kUyvy{4, {"U", "Y0", "V", "Y1"}, bytes4};
constexpr Fields kAyuv{4, {"A", "Y", "U", "V"}, bytes4};
constexpr Fields kVuya{4, {"V", "U", "Y", "A"}, bytes4};
constexpr Fields kY210{4, {"Y0", "U", "Y1", "V"}, words4};
constexpr Fields kV210{4, {"w0", "w1", "w2", "w3"}, dwords4};

constexpr const char* kSet1Rounding =
    "libyuv rounds BT.601 to 6-bit coefficients, ours are exact to 14 bits";
constexpr const char* kSet2Matrix =
    "ours keeps the luma's range with its own chroma scale; libyuv's nearest is its full-range "
    "(JPEG) matrix";
constexpr const char* kSet2Levels =
    "set 2: the SIMD levels' green is one higher at the six half-way chroma pairs";
const Reference kNone{nullptr, nullptr, Agreement::kBytesEqual, nullptr};

}  // namespace

std::vector<Pairing> pairings() {
  using libyuv::kYuvI601Constants;
  using libyuv::kYuvJPEGConstants;
  return {
      {"BGR4",
       "B G R 255",
       k422,
       packed<4>,
       4,
       1,
       kBgrx,
       RGB_LEVELS(bgr4),
       nullptr,
       {"I422ToARGB", planar(libyuv::I422ToARGB), Agreement::kCoefficientsDiffer, kSet1Rounding}},
      {"ARGB",
       "255 R G B",
       k422,
       packed<4>,
       4,
       1,
       kXrgb,
       RGB_LEVELS(argb),
       nullptr,
       {"I422ToBGRA", planar(libyuv::I422ToBGRA), Agreement::kCoefficientsDiffer, kSet1Rounding}},
      {"R32C",
       "B G R 255",
       k422,
       packed<4>,
       4,
       1,
       kBgrx,
       RGB_LEVELS(r32c),
       kSet2Levels,
       {"J422ToARGB", planar(libyuv::J422ToARGB), Agreement::kCoefficientsDiffer, kSet2Matrix}},
      {"BGR3",
       "B G R",
       k422,
       packed<3>,
       3,
       1,
       kBgr,
       RGB_LEVELS(bgr3),
       nullptr,
       {"I422ToRGB24", planar(libyuv::I422ToRGB24), Agreement::kCoefficientsDiffer, kSet1Rounding}},
      {"R24C",
       "B G R",
       k422,
       packed<3>,
       3,
       1,
       kBgr,
       RGB_LEVELS(r24c),
       kSet2Levels,
       {"I422ToRGB24Matrix(JPEG)", planar(libyuv::I422ToRGB24Matrix, &kYuvJPEGConstants),
        Agreement::kCoefficientsDiffer, kSet2Matrix}},
      {"R565",
       "RGB565 LE",
       k422,
       packed<2>,
       2,
       1,
       k565,
       RGB_LEVELS(r565),
       nullptr,
       {"I422ToRGB565", planar(libyuv::I422ToRGB565), Agreement::kCoefficientsDiffer,
        kSet1Rounding}},
      {"R555",
       "RGB555 LE",
       k422,
       packed<2>,
       2,
       1,
       k555,
       RGB_LEVELS(r555),
       nullptr,
       {"I422ToARGB1555Row", argb1555From422(), Agreement::kCoefficientsDiffer,
        "libyuv rounds BT.601 to 6-bit coefficients and sets bit 15 (alpha); ours keeps it "
        "clear"}},
      {"YUY2",
       "Y0 U Y1 V",
       k422,
       packed<2>,
       4,
       2,
       kYuy2,
       levels(colconv_row_to_yuy2_c, colconv_row_to_yuy2_mmx, colconv_row_to_yuy2_mmxext,
              colconv_row_to_yuy2_sse2),
       nullptr,
       {"I422ToYUY2", planar(libyuv::I422ToYUY2), Agreement::kBytesEqual, nullptr}},
      {"YuYv",
       "Y0 U Y1 V, legal range",
       k422,
       packed<2>,
       4,
       2,
       kYuy2,
       levels(colconv_row_to_YuYv_c, colconv_row_to_YuYv_mmx, colconv_row_to_YuYv_mmxext,
              colconv_row_to_YuYv_sse2),
       nullptr,
       {"I422ToYUY2", planar(libyuv::I422ToYUY2), Agreement::kOtherValues,
        "ours limits luma to 16..235 and chroma to 16..240, libyuv packs the samples as they "
        "are"}},
      {"UYVY",
       "U Y0 V Y1",
       k422,
       packed<2>,
       4,
       2,
       kUyvy,
       levels(colconv_row_to_uyvy_c, colconv_row_to_uyvy_mmx, colconv_row_to_uyvy_mmxext,
              colconv_row_to_uyvy_sse2),
       nullptr,
       {"I422ToUYVY", planar(libyuv::I422ToUYVY), Agreement::kBytesEqual, nullptr}},
      {"UyVy",
       "U Y0 V Y1, legal range",
       k422,
       packed<2>,
       4,
       2,
       kUyvy,
       levels(colconv_row_to_UyVy_c, colconv_row_to_UyVy_mmx, colconv_row_to_UyVy_mmxext,
              colconv_row_to_UyVy_sse2),
       nullptr,
       {"I422ToUYVY", planar(libyuv::I422ToUYVY), Agreement::kOtherValues,
        "ours limits luma to 16..235 and chroma to 16..240, libyuv packs the samples as they "
        "are"}},
      {"AYUV", "255 Y U V", k422, packed<4>, 4, 1, kAyuv,
       levels(colconv_row_to_ayuv_c, colconv_row_to_ayuv_mmx, colconv_row_to_ayuv_mmxext,
              colconv_row_to_ayuv_sse2),
       nullptr, kNone},
      {"VUYA", "V U Y 255", k422, packed<4>, 4, 1, kVuya,
       levels(colconv_row_to_vuya_c, colconv_row_to_vuya_mmx, colconv_row_to_vuya_mmxext,
              colconv_row_to_vuya_sse2),
       nullptr, kNone},
      {"Y210", "Y0 U Y1 V, 16-bit", k422Wide, packed<4>, 8, 2, kY210,
       levels(colconv_row_to_y210_c, colconv_row_to_y210_mmx, colconv_row_to_y210_mmxext,
              colconv_row_to_y210_sse2, 2),
       nullptr, kNone},
      {"v210", "10-bit 4:2:2, 6 pixels in 16 bytes", k422Wide, v210Bytes, 16, 6, kV210,
       levels(colconv_row_to_v210_c, colconv_row_to_v210_simd, colconv_row_to_v210_simd,
              colconv_row_to_v210_simd),
       nullptr, kNone},
  };
}

}  // namespace convert_bench
