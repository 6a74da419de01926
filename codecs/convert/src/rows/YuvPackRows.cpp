// Packed 4:2:2 and 4:4:4 YUV rows at every level. The MMX-ext rows store as the MMX rows do
// (ordinary stores are the faster, see docs/design/convert.md).
#include <array>

#include "rows/PixelRowEngine.h"
#include "rows/RowPrimitives.h"
#include "rows/YuvPackers.h"

namespace colconv_rows {
namespace {

constexpr std::array<uint8_t, 256> legalTable(uint8_t (*limit)(uint8_t)) {
  std::array<uint8_t, 256> t{};
  for (int x = 0; x < 256; ++x) t[x] = limit(static_cast<uint8_t>(x));
  return t;
}

// The plain range-limited rows look the limits up in the two tables.
template <class Pair>
struct PairTableLegal {
  static constexpr int kBytes = Pair::kBytes;
  static void put(uint8_t* p, uint8_t y0, uint8_t y1, uint8_t u, uint8_t v) {
    Pair::put(p, colconv_luma_legal_table[y0], colconv_luma_legal_table[y1],
              colconv_chroma_legal_table[u], colconv_chroma_legal_table[v]);
  }
};

}  // namespace
}  // namespace colconv_rows

using namespace colconv_rows;

constinit const std::array<uint8_t, 256> colconv_luma_legal_table = legalTable(legalLuma);
constinit const std::array<uint8_t, 256> colconv_chroma_legal_table = legalTable(legalChroma);

void colconv_row_to_yuy2_c(const ColconvRowArgs* a) { packPixelRowPlain<PairYuy2>(a); }
void colconv_row_to_uyvy_c(const ColconvRowArgs* a) { packPixelRowPlain<PairUyvy>(a); }
void colconv_row_to_YuYv_c(const ColconvRowArgs* a) {
  packPixelRowPlain<PairTableLegal<PairYuy2>>(a);
}
void colconv_row_to_UyVy_c(const ColconvRowArgs* a) {
  packPixelRowPlain<PairTableLegal<PairUyvy>>(a);
}
void colconv_row_to_ayuv_c(const ColconvRowArgs* a) { packPixelRowPlain<PairAyuv>(a); }
void colconv_row_to_vuya_c(const ColconvRowArgs* a) { packPixelRowPlain<PairVuya>(a); }

#define COLCONV_YUV_ROWS(name, Format)                                                             \
  void colconv_row_to_##name##_mmx(const ColconvRowArgs* a) { packPixelRow<IoMmx, Format>(a); }    \
  void colconv_row_to_##name##_mmxext(const ColconvRowArgs* a) { packPixelRow<IoMmx, Format>(a); } \
  void colconv_row_to_##name##_sse2(const ColconvRowArgs* a) { packPixelRow<IoSse2, Format>(a); }

COLCONV_YUV_ROWS(yuy2, Yuy2)
COLCONV_YUV_ROWS(uyvy, Uyvy)
COLCONV_YUV_ROWS(YuYv, YuYvLegal)
COLCONV_YUV_ROWS(UyVy, UyVyLegal)
COLCONV_YUV_ROWS(ayuv, Ayuv)
COLCONV_YUV_ROWS(vuya, Vuya)
