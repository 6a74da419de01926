// Levels 1 to 4 of `mpv_idct_table`: the AP-922 inverse DCT with 4 extra bits of accuracy, on
// SSE2 registers.
//
// Row pass: each row's eight coefficients are multiplied pairwise with its row table and summed
// in 32 bits, rounded with 2048, shifted right by 12 and packed with signed saturation. Level 1
// pairs the coefficients in their natural order (x0 x1, x2 x3, ...) and forms y0..y3 and y4..y7
// directly; levels 2 to 4 first reorder the row with word shuffles into (x0 x2, x1 x3, x4 x6,
// x5 x7) and form the even and odd halves. Both sums are exact, so levels 1 and 2 agree.
//
// Column pass: eight columns at a time in 16-bit lanes with saturating additions. The products
// by the tangents keep the high half of the 32-bit product. The levels differ in how that
// truncation is corrected:
//   levels 1, 2  OR 1 into the four odd-part tangent products and into the two products by
//                cos(pi/4)
//   level 3      the rounding multiply (a x b + 0x8000) >> 16 for every product, no correction
//   level 4      as levels 1 and 2, but the rotation is the value plus its product by
//                cos(pi/4) - 1 (1 ORed into the result)
// so levels 0, 3 and 4 differ from levels 1 and 2, and from each other, in the last place for
// some blocks; each meets the accuracy limits of IEEE 1180-1990.
#include <emmintrin.h>

#include "Ap922Tables.h"
#include "BlockKernels.h"

namespace {

using namespace mpv::ap922;

struct alignas(16) Words {
  int16_t v[8];
};

// Levels 2 to 4: the pair vectors (x0 x2), (x1 x3), (x4 x6), (x5 x7) for y_m, m = 0 .. 3, of the
// even (a_m) and odd (b_m) halves.
struct ShuffledRow {
  Words pair[4];
};
constexpr ShuffledRow shuffledRow(int table) {
  ShuffledRow row{};
  constexpr int kFirst[4] = {0, 1, 4, 5};
  for (int p = 0; p < 4; ++p) {
    for (int m = 0; m < 4; ++m) {
      row.pair[p].v[2 * m] = static_cast<int16_t>(rowCoefficient(table, m, kFirst[p]));
      row.pair[p].v[2 * m + 1] = static_cast<int16_t>(rowCoefficient(table, m, kFirst[p] + 2));
    }
  }
  return row;
}
constexpr ShuffledRow kShuffledRows[4] = {shuffledRow(0), shuffledRow(1), shuffledRow(2),
                                          shuffledRow(3)};

// Level 1: the pair vectors (x0 x1), (x2 x3), (x4 x5), (x6 x7) for y0..y3 and for y4..y7.
struct NaturalRow {
  Words low[4];
  Words high[4];
};
constexpr NaturalRow naturalRow(int table) {
  NaturalRow row{};
  for (int p = 0; p < 4; ++p) {
    for (int n = 0; n < 4; ++n) {
      row.low[p].v[2 * n] = static_cast<int16_t>(rowCoefficient(table, n, 2 * p));
      row.low[p].v[2 * n + 1] = static_cast<int16_t>(rowCoefficient(table, n, 2 * p + 1));
      row.high[p].v[2 * n] = static_cast<int16_t>(rowCoefficient(table, n + 4, 2 * p));
      row.high[p].v[2 * n + 1] = static_cast<int16_t>(rowCoefficient(table, n + 4, 2 * p + 1));
    }
  }
  return row;
}
constexpr NaturalRow kNaturalRows[4] = {naturalRow(0), naturalRow(1), naturalRow(2), naturalRow(3)};

inline __m128i load(const Words& w) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(w.v));
}

inline __m128i roundRow(__m128i sum) {
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kRowRounder)), kRowShift);
}

inline __m128i rowNatural(__m128i x, const NaturalRow& t) {
  __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
  const __m128i pairs[4] = {_mm_shuffle_epi32(x, 0x00), _mm_shuffle_epi32(x, 0x55),
                            _mm_shuffle_epi32(x, 0xAA), _mm_shuffle_epi32(x, 0xFF)};
  for (int p = 0; p < 4; ++p) {
    low = _mm_add_epi32(low, _mm_madd_epi16(pairs[p], load(t.low[p])));
    high = _mm_add_epi32(high, _mm_madd_epi16(pairs[p], load(t.high[p])));
  }
  return _mm_packs_epi32(roundRow(low), roundRow(high));
}

inline __m128i rowShuffled(__m128i x, const ShuffledRow& t) {
  x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));  // x0 x2 x1 x3
  x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));  // x4 x6 x5 x7
  const __m128i even = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(x, 0x00), load(t.pair[0])),
                                     _mm_madd_epi16(_mm_shuffle_epi32(x, 0xAA), load(t.pair[2])));
  const __m128i odd = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(x, 0x55), load(t.pair[1])),
                                    _mm_madd_epi16(_mm_shuffle_epi32(x, 0xFF), load(t.pair[3])));
  const __m128i low = roundRow(_mm_add_epi32(even, odd));   // y0 y1 y2 y3
  const __m128i high = roundRow(_mm_sub_epi32(even, odd));  // y7 y6 y5 y4
  return _mm_packs_epi32(low, _mm_shuffle_epi32(high, _MM_SHUFFLE(0, 1, 2, 3)));
}

template <int Level>
inline __m128i multiply(__m128i x, int16_t constant) {
  const __m128i k = _mm_set1_epi16(constant);
  if (Level == 3) {
    // (x k + 0x8000) >> 16: the high half plus the top bit of the low half.
    return _mm_add_epi16(_mm_mulhi_epi16(x, k), _mm_srli_epi16(_mm_mullo_epi16(x, k), 15));
  }
  return _mm_mulhi_epi16(x, k);
}

template <int Level>
inline __m128i correct(__m128i v) {
  return Level == 3 ? v : _mm_or_si128(v, _mm_set1_epi16(1));
}

// s x cos(pi/4): levels 1 to 3 multiply the doubled value by 23170 / 32768 (kept as the high
// half of the product with 2 s), level 4 adds to s its product by cos(pi/4) - 1.
template <int Level>
inline __m128i rotate(__m128i s) {
  if (Level == 4)
    return correct<Level>(_mm_adds_epi16(s, _mm_mulhi_epi16(s, _mm_set1_epi16(kCos4Minus1))));
  return correct<Level>(multiply<Level>(_mm_adds_epi16(s, s), kCos4));
}

template <int Level>
void columns(int16_t* block) {
  __m128i* rows = reinterpret_cast<__m128i*>(block);
  const __m128i x0 = _mm_load_si128(rows + 0), x1 = _mm_load_si128(rows + 1),
                x2 = _mm_load_si128(rows + 2), x3 = _mm_load_si128(rows + 3),
                x4 = _mm_load_si128(rows + 4), x5 = _mm_load_si128(rows + 5),
                x6 = _mm_load_si128(rows + 6), x7 = _mm_load_si128(rows + 7);
  // Odd part.
  const __m128i tp17 = _mm_adds_epi16(x1, correct<Level>(multiply<Level>(x7, kTan1)));
  const __m128i tm17 = _mm_subs_epi16(correct<Level>(multiply<Level>(x1, kTan1)), x7);
  const __m128i x3t3 = _mm_adds_epi16(x3, correct<Level>(multiply<Level>(x3, kTan3Minus1)));
  const __m128i x5t3 = _mm_adds_epi16(x5, correct<Level>(multiply<Level>(x5, kTan3Minus1)));
  const __m128i tp35 = _mm_adds_epi16(x3, x5t3);
  const __m128i tm35 = _mm_subs_epi16(x3t3, x5);
  const __m128i b0 = _mm_adds_epi16(tp17, tp35), b3 = _mm_subs_epi16(tm17, tm35);
  const __m128i u1 = _mm_subs_epi16(tp17, tp35), u2 = _mm_adds_epi16(tm17, tm35);
  const __m128i b1 = rotate<Level>(_mm_adds_epi16(u1, u2));
  const __m128i b2 = rotate<Level>(_mm_subs_epi16(u1, u2));
  // Even part.
  const __m128i tp26 = _mm_adds_epi16(x2, multiply<Level>(x6, kTan2));
  const __m128i tm26 = _mm_subs_epi16(multiply<Level>(x2, kTan2), x6);
  const __m128i tp04 = _mm_adds_epi16(x0, x4), tm04 = _mm_subs_epi16(x0, x4);
  const __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
  const __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
  const auto out = [&](int row, __m128i v) {
    v = _mm_adds_epi16(v, _mm_set1_epi16(kColumnRounder[row]));
    _mm_store_si128(rows + row, _mm_srai_epi16(v, kColumnShift));
  };
  out(0, _mm_adds_epi16(a0, b0));
  out(1, _mm_adds_epi16(a1, b1));
  out(2, _mm_adds_epi16(a2, b2));
  out(3, _mm_adds_epi16(a3, b3));
  out(4, _mm_subs_epi16(a3, b3));
  out(5, _mm_subs_epi16(a2, b2));
  out(6, _mm_subs_epi16(a1, b1));
  out(7, _mm_subs_epi16(a0, b0));
}

template <int Level>
void idct(int16_t* block) {
  __m128i* rows = reinterpret_cast<__m128i*>(block);
  for (int r = 0; r < 8; ++r) {
    const __m128i x = _mm_load_si128(rows + r);
    const int table = kTableOfRow[r];
    _mm_store_si128(rows + r, Level == 1 ? rowNatural(x, kNaturalRows[table])
                                         : rowShuffled(x, kShuffledRows[table]));
  }
  columns<Level>(block);
}

}  // namespace

void mpv_idct_mmx(int16_t* block) { idct<1>(block); }
void mpv_idct_mmxext(int16_t* block) { idct<2>(block); }
void mpv_idct_3dnow(int16_t* block) { idct<3>(block); }
void mpv_idct_sse2(int16_t* block) { idct<4>(block); }
