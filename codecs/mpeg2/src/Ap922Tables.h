// The constants of the AP-922 inverse DCT (levels 1 to 4 of `mpv_idct_table`).
//
// Row tables: table t holds, for s_t = 1, sqrt(2) cos(pi/16), sqrt(2) cos(2 pi/16),
// sqrt(2) cos(3 pi/16), the nearest integers to 16384 s_t (entry 0, the DC term) and
// 16384 s_t sqrt(2) cos(k pi / 16) (entry k = 1 .. 7; entry 4 equals entry 0). Rows 0 and 4 use
// table 0, rows 1 and 7 table 1, rows 2 and 6 table 2, rows 3 and 5 table 3.
//
// Column pass: 16-bit fractions of 65536 for tan(pi/16), tan(3 pi/16) - 1 and tan(2 pi/16), the
// rotation by cos(pi/4) as 23170 / 32768 on doubled values (levels 1 to 3) or as the value plus
// its product by (cos(pi/4) - 1) x 65536 (level 4).
#pragma once

#include <cstdint>

namespace mpv::ap922 {

// clang-format off
inline constexpr int16_t kRowTables[4][8] = {
    {16384, 22725, 21407, 19266, 16384, 12873,  8867, 4520},
    {22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
// clang-format on
inline constexpr int kTableOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};

inline constexpr int16_t kTan1 = 13036;         // tan(pi/16) x 65536
inline constexpr int16_t kTan3Minus1 = -21746;  // (tan(3 pi/16) - 1) x 65536
inline constexpr int16_t kTan2 = 27146;         // tan(2 pi/16) x 65536
inline constexpr int16_t kCos4 = 23170;         // cos(pi/4) x 32768
inline constexpr int16_t kCos4Minus1 = -19195;  // (cos(pi/4) - 1) x 65536

inline constexpr int32_t kRowRounder = 2048;  // before the row shift
inline constexpr int kRowShift = 12;          // 16 - 4 extra bits of accuracy
inline constexpr int kColumnShift = 5;        // 1 + 4 extra bits of accuracy
// Added before the column shift: 16 for output rows 0, 1, 6, 7; 15 for rows 2 to 5.
inline constexpr int16_t kColumnRounder[8] = {16, 16, 15, 15, 15, 15, 16, 16};

// Coefficient of input x_k in output y_n of the row pass for table t:
// even part a_m (x0, x2, x4, x6) and odd part b_m (x1, x3, x5, x7), m = 0 .. 3, with
// y_m = a_m + b_m and y_(7-m) = a_m - b_m. Entry: table index times sign.
// clang-format off
inline constexpr int kEvenIndex[4][4] = {  // [k / 2][m]
    {0, 0, 0, 0}, {2, 6, -6, -2}, {4, -4, -4, 4}, {6, -2, 2, -6}};
inline constexpr int kOddIndex[4][4] = {   // [k / 2][m]
    {1, 3, 5, 7}, {3, -7, -1, -5}, {5, -1, 7, 3}, {7, -5, 3, -1}};
// clang-format on

constexpr int32_t rowCoefficient(int table, int n, int k) {
  const int m = n < 4 ? n : 7 - n;
  const bool odd = (k & 1) != 0;
  const int index = odd ? kOddIndex[k / 2][m] : kEvenIndex[k / 2][m];
  // Entry 0 of the even part is the DC term (always positive).
  const int32_t value = kRowTables[table][index < 0 ? -index : index];
  const int32_t sign = (index < 0 ? -1 : 1) * ((odd && n >= 4) ? -1 : 1);
  return sign * value;
}

}  // namespace mpv::ap922
